#pragma once
// Uninstalling a disabled mod: only what the installations brought goes.
#include "mods/reason.h"

#include <string>
#include <vector>

struct UninstallResult {
    bool ok = false;
    Why error;  // when not ok
    // Files (or folders) the installations did not bring, or the player
    // changed: they stay, and so does the folder.
    int kept_files = 0;
    // The catalogue entries that have nothing installed any more.
    std::vector<std::string> forgotten;
};
// Removes the files of available_addons/<name> that the entries' recorded
// installations put there (as they put them), then the folders left empty,
// and forgets the entries that have no files left. A folder without any
// record (installed before records were kept, or by hand) goes whole, and
// every registry id that installed it is forgotten. Refuses an enabled mod
// (a folder of that name in the engine mod folder): it must be disabled
// first. Crash-safe: a kill leaves the folder as it was or as it ends up.
// Any thread.
UninstallResult UninstallMod(const std::string& name);
