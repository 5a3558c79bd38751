/*
 * Holds the launcher window's frame-thread state: the layout taken from the primary display and
 * settings, and an animation request that lasts one frame. Each new session resets the open flag,
 * the first-frame flag and the position.
 */
#include "ui/window.h"

#include "config/launcher_settings.h"
#include "platform/display.h"
#include "platform/game_mode.h"
#include "platform/session.h"

bool keep_running = true;
bool first_frame_done = false;
WindowLayout window_layout;
ImVec2 window_size(0.0f, 0.0f);
ImVec2 window_pos(0.0f, 0.0f);

namespace {
bool animating = false;  // requested during the frame being built

// A session starts with an open window whose first frame has not run.
const Session::Part part("ui/window", Session::Stage::State, [] {
    keep_running = true;
    first_frame_done = false;
    window_pos = ImVec2(0.0f, 0.0f);
});
}  // namespace

void ComputeWindowLayout(float hidpi) {
    window_layout = ComputeWindowLayout(GetPrimaryDisplaySize(), GetPrimaryDisplayUsableArea(), ReadUiScaleSetting(),
                                        hidpi, InGameMode());
    SetUiScale(window_layout.scale);
    // Desktop units become the window's pixels: a 980-unit-wide window at hidpi 2 is 1960 pixels
    // wide.
    window_size = ImVec2(static_cast<float>(window_layout.width) * hidpi, static_cast<float>(window_layout.height) * hidpi);
}

void KeepAnimating() { animating = true; }

bool TakeAnimationRequest() {
    // Read and cleared together, so each request covers one frame; a moving thing must ask again
    // on every frame.
    const bool requested = animating;
    animating = false;
    return requested;
}
