#pragma once
// The launcher window as the screens see it: its open flag, geometry and the
// request for another frame. Frame thread only.
#include "ui/scale.h"

#include <imgui.h>

extern bool keep_running;        // the launcher window's open flag; cleared by a close request
extern bool first_frame_done;    // the first frame's start-up work has run
extern WindowLayout window_layout;  // the OS window's place and size, and the UI scale
extern ImVec2 window_size;         // the OS window in the window's pixels (what ImGui draws on)
extern ImVec2 window_pos;          // top-left of the launcher window on the desktop

// Name of the launcher window (and title of its OS window).
inline constexpr const char* kLauncherWindowName = "Velmora Team Launcher";

// Sets window_layout, window_size and the UI scale from the primary display,
// its usable area, launcher.ini's ui_scale and Game Mode. `hidpi`: the
// window's pixels per desktop unit (see ComputeWindowLayout).
void ComputeWindowLayout(float hidpi = 1.0f);

// Asks for another frame at the display's rate: something on screen moves by
// itself (a spinner, a progress bar). Call it on every frame that draws such a
// thing. Without input, a worker's result or such a request the shell sleeps
// until the next event, so an idle launcher draws nothing and costs no CPU.
void KeepAnimating();

// The frame loop, after a frame was built: whether that frame asked for
// another one; the request is cleared.
bool TakeAnimationRequest();
