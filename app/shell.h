#pragma once
// The launcher from start to end: signals, the window, the frame loop and the
// shut-down that waits for running work.

// Runs the launcher; the process's exit code.
int RunLauncher();
