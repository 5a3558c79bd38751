#include "ui/window.h"

#include "platform/display.h"
#include "platform/session.h"

bool keep_running = true;
bool first_frame_done = false;
ImVec2 window_base_size(0.0f, 0.0f);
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

void ComputeWindowBaseSize() {
    const DisplaySize d = GetPrimaryDisplaySize();
    window_base_size = ImVec2(static_cast<float>(d.width) * 0.5f, static_cast<float>(d.height) * 0.5f);
}

void KeepAnimating() { animating = true; }

bool TakeAnimationRequest() {
    const bool requested = animating;
    animating = false;
    return requested;
}
