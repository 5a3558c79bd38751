#pragma once
// Bounds of the primary display (SDL_GetDisplayBounds(0)). On a desktop of
// several monitors the primary one need not start at the desktop's origin.
#include <functional>

struct DisplaySize {
    int width = 0;
    int height = 0;
    int x = 0;  // top-left corner on the desktop
    int y = 0;
};

// The primary display's bounds, from the source set below; without one,
// SDL's, and 1920x1080 at the origin without SDL video.
DisplaySize GetPrimaryDisplaySize();

// The part of the primary display that windows may take (SDL_GetDisplayUsableBounds:
// the bounds less the desktop's panels and docks). With a bounds source set
// below, the whole of its display; without SDL video, 1920x1080.
DisplaySize GetPrimaryDisplayUsableArea();

// Where the bounds come from, as the texture back end is chosen: a headless
// run (the UI harness of the tests, the benchmarks) gives the bounds of the
// display it plays. Empty: the primary display's. Any thread.
void SetDisplayBoundsSource(std::function<DisplaySize()> source);
