#pragma once
// The frame loop: events in, one frame built and drawn, and sleep while
// nothing moves.
#include "app/window.h"

#include <atomic>

// Runs frames until the window closes, a quit arrives, `stop` is set (a
// termination signal) or start-up fails; the process's exit code (1 when
// start-up failed). Worker results wake it through `wake_event`.
int RunFrameLoop(LauncherWindow& window, Uint32 wake_event, const std::atomic<bool>& stop);
