#pragma once
// SIGTERM and SIGINT end the launcher promptly, whatever it is doing.
//
// The frame loop cannot be relied on to notice a signal by itself: SDL's own
// handler only queues a quit event, which nobody reads while a message box
// runs its own loop or while the frame thread waits for something. So the
// handler only writes the signal into a pipe, and a thread of its own reads
// it: it cancels running work, asks the frame loop to quit, and, should the
// process still be alive after a grace period, ends it with exit code 0.
#include <functional>

struct SignalWatchOptions {
    std::function<void()> on_signal;  // runs on the watching thread, first signal only
    int grace_ms = 2500;              // from the signal to the forced exit
};

// Installs the handlers (once per process) and starts the watching thread.
// False when that is impossible; the default handlers then stay.
bool WatchTerminationSignals(SignalWatchOptions options);
