#pragma once
// Installed mods: folders in "available_addons" (disabled) and in the engine's
// mod folder mod_dir (enabled), as the mods manager lists them. Enabling and
// disabling move them between the two (mod_moves.h) after a check for files
// that two mods would share (mod_conflicts.h).
#include <filesystem>
#include <string>
#include <vector>

struct InstalledMod {
    std::filesystem::path path;  // as the directory walk found it
    std::string name;            // the folder's own name
    bool enabled = false;        // found in the engine mod folder
};

extern std::vector<InstalledMod> installed_mods;
// A mod change that a crash cut short is being settled on a worker (see
// RecoverModFolders); the installed list waits for it.
extern bool mod_move_recovery_running;

// Never throws: a folder that cannot be listed contributes no records. With an
// empty mod_dir the engine mod folder is not listed. Dot-named folders are
// staging and removal folders of installs and moves, never mods.
std::vector<InstalledMod> ListInstalledMods();

// Builds a fresh list. On the frame thread (see Tasks::NameFrameThread) it
// replaces installed_mods at once; from a worker the new list goes through
// the frame's task queue and is swapped in when the next frame drains it.
// Either way a box whose state differs from where its folder was found (a
// pending conflict, a move that failed) keeps the state the user gave it.
void RefreshInstalledMods();

bool NaturalLess(const InstalledMod& a, const InstalledMod& b);
