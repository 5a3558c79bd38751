#pragma once
// How hard a thread competes for the processor.

// Lowers the calling thread's scheduling priority (a nice value of
// kBackgroundNice above the process's), so on a busy machine the frame
// thread and the GL driver's threads go first. It cannot be raised again
// without privileges, and a process started from the thread inherits it:
// only threads that never start a process should call it.
void LowerThisThreadPriority();

// Puts the calling thread at least kBackgroundNice below the process's main
// thread (the frame thread), without lowering one that is already there
// further: for helpers started by a thread that may or may not be a
// background one itself. The same caveat about processes holds.
void KeepThisThreadBelowMain();

// The calling thread's nice value.
int ThisThreadNice();

inline constexpr int kBackgroundNice = 10;
