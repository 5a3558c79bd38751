#pragma once
// Bounds of the primary display (SDL_GetDisplayBounds(0)). On a desktop of
// several monitors the primary one need not start at the desktop's origin.
struct DisplaySize {
    int width = 0;
    int height = 0;
    int x = 0;  // top-left corner on the desktop
    int y = 0;
};

// The primary display's bounds. Headless runs (tests, benchmarks) set fixed
// bounds with SetDisplaySizeForTesting; without SDL video and without an
// override the result is 1920x1080 at the origin.
DisplaySize GetPrimaryDisplaySize();

void SetDisplaySizeForTesting(int width, int height, int x = 0, int y = 0);
