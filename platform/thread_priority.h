#pragma once
// How hard a thread competes for the processor.

// Lowers the calling thread's scheduling priority (a nice value of
// kBackgroundNice above the process's), so on a busy machine the frame
// thread and the GL driver's threads go first. It cannot be raised again
// without privileges, and a process started from the thread inherits it:
// only threads that never start a process should call it.
void LowerThisThreadPriority();

// The calling thread's nice value.
int ThisThreadNice();

inline constexpr int kBackgroundNice = 10;
