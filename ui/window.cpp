#include "ui/window.h"

#include "platform/display.h"

bool keep_running = true;
bool first_frame_done = false;
ImVec2 window_base_size(0.0f, 0.0f);
ImVec2 window_pos(0.0f, 0.0f);

namespace {
bool animating = false;  // requested during the frame being built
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
