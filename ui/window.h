#pragma once
// The launcher window as the screens see it: its open flag, geometry and the
// request for another frame. Frame thread only.
#include <imgui.h>

extern bool keep_running;        // the launcher window's open flag; cleared by a close request
extern bool first_frame_done;    // the first frame's start-up work has run
extern ImVec2 window_base_size;  // half the primary display
extern ImVec2 window_pos;        // top-left of the launcher window on the desktop

// The OS window is this much larger than window_base_size: the launcher
// window's own frame and the link row below the columns.
inline constexpr int kWindowExtraWidth = 20;
inline constexpr int kWindowExtraHeight = 75;

// Name of the launcher window (and title of its OS window).
inline constexpr const char* kLauncherWindowName = "Velmora Team Launcher";

// Sets window_base_size from the primary display.
void ComputeWindowBaseSize();

// Asks for another frame at the display's rate: something on screen moves by
// itself (a spinner, a progress bar). Call it on every frame that draws such a
// thing. Without input, a worker's result or such a request the shell sleeps
// until the next event, so an idle launcher draws nothing and costs no CPU.
void KeepAnimating();

// The frame loop, after a frame was built: whether that frame asked for
// another one; the request is cleared.
bool TakeAnimationRequest();
