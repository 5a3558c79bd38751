#pragma once
// The one place where running work is told to stop before the process ends.
//
// Whatever runs on workers and could hold up the end of the process (a
// transfer, an extraction, a request that waits for a slow server) registers a
// canceller here. The shell's shut-down calls CancelRunningWork after its loop,
// and so does a SIGTERM or SIGINT the moment it arrives, from the thread that
// watches for signals. Cancellers must therefore be callable from any thread
// and return quickly (set a flag, wake a wait); the work itself winds down on
// its own threads.
#include <functional>

// Adds a canceller; it runs once, at the first CancelRunningWork (at once when
// that has already happened).
void OnCancelRunningWork(std::function<void()> cancel);

// Runs every canceller registered so far, once per process; later calls
// return at once. Any thread.
void CancelRunningWork();

// True once CancelRunningWork has run.
bool RunningWorkCancelled();
