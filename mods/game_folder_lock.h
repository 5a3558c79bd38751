#pragma once
// One launcher manages a game folder's mods at a time. The first launcher
// started in the folder takes an advisory lock (flock) on
// LauncherFiles/ModsManager/launcher.lock and holds it while it runs; the
// lock ends with the process, also when it is killed. Start-up recovery of
// interrupted mod changes runs only in the launcher that holds it, so a
// second launcher never settles the first one's work in progress.
#include <string>


enum class GameFolderLock {
    Held,        // this process manages the folder's mods
    HeldElsewhere,  // another launcher does
    Unavailable,    // the lock file cannot be made (read-only folder...)
};

// Takes the lock of the game folder that is the working folder, or tells
// why not; a process that holds it already keeps it. Any thread.
GameFolderLock TakeGameFolderLock(std::string* error = nullptr);

// Whether this process holds it.
bool HoldsGameFolderLock();

// The last try found it held by another launcher: this one's mods manager is
// read-only (it shows the folder's mods, changes nothing) until it gets the
// lock. False before any try, so code that never takes the lock (tools,
// tests) is not held back.
bool ModsManagedElsewhere();

// The short reason a change of mods is refused for then.
inline constexpr const char* kManagedElsewhereReason = "another launcher manages the mods of this game folder";

// Lets it go and forgets the last try (a new session, which starts without
// it; the process end does it otherwise).
void ReleaseGameFolderLock();
