#pragma once
// The mods an update took out of use and that go back into use once the new
// version is in place, kept on disk so that a launcher closed (or killed)
// before it enabled them finishes at its next start. The file
// LauncherFiles/ModsManager/enable_after_update.txt holds one folder name a
// line; it is written beside and renamed over, and goes when empty.
#include <string>
#include <vector>


// The folders waiting, in order; empty when none (or the file cannot be read).
std::vector<std::string> PendingEnables();

// Adds folders (once each) to the end of the list. Any thread.
void AddPendingEnables(const std::vector<std::string>& folders);

// Takes folders off the list (the enabling ended, one way or another). Any thread.
void RemovePendingEnables(const std::vector<std::string>& folders);
