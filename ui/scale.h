#pragma once
// One scale for the whole window: every size the screens draw with (fonts,
// positions, spacing, pictures, hit areas) is the size at 1920x1080 times
// this factor. Frame thread only.
#include "platform/display.h"

#include <imgui.h>

// The window's scale; 1 until the shell sets it at start-up.
float UiScale();
void SetUiScale(float scale);

// A length or a size at 1920x1080, scaled.
inline float Px(float length) { return length * UiScale(); }
inline ImVec2 Px(ImVec2 size) { return ImVec2(size.x * UiScale(), size.y * UiScale()); }

// The OS window at 1920x1080: the launcher window's columns (960x540) plus
// its own frame and the link row below the columns (20x75).
inline constexpr float kDesignWindowWidth = 980.0f;
inline constexpr float kDesignWindowHeight = 615.0f;
inline constexpr float kDesignColumnsWidth = 960.0f;
inline constexpr float kDesignColumnsHeight = 540.0f;
// A small display never makes the launcher smaller than this, unless the
// window would not fit its usable area otherwise.
inline constexpr float kSmallestDisplayScale = 0.75f;

// Where the OS window goes and how large everything in it is drawn.
struct WindowLayout {
    float scale = 1.0f;  // in the window's pixels: the UI scale
    int x = 0;           // top-left corner on the desktop, in the desktop's units
    int y = 0;
    int width = 0;       // the OS window, in the desktop's units
    int height = 0;
};

// The layout for a display:
// - on a desktop the scale is min(width / 1920, height / 1080) of the
//   display, never below 0.75, times the player's `ui_scale`; the window is
//   980x615 times that, centred as the columns always were, and shrunk with
//   the scale until it lies inside `usable` (the display less its panels);
// - in Game Mode the window is the display's full bounds, and the scale makes
//   980x615 fit them: min(width / 980, height / 615).
// `hidpi` is how many of the window's pixels one desktop unit holds (a
// Wayland output's scale: 2 on a doubled one); the scale counts pixels, the
// window's size and place count desktop units.
WindowLayout ComputeWindowLayout(const DisplaySize& display, const DisplaySize& usable, float ui_scale, float hidpi,
                                 bool game_mode);

// A control of `size` (scaled already; 0 or less: ImGui's own rule) made at
// least as wide as `caption` in the current font with the style's frame
// padding on both sides, so no language's text is cut by its frame.
ImVec2 FitCaption(const char* caption, ImVec2 size);
