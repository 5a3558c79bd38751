#pragma once
// Making, renaming and deleting profiles, and what a switch checks first:
// the files the target's mods share with each other, and the mods whose
// installed version is not the one the profile recorded. Blocking (a copy
// of the saves, a walk of mod folders): call them on a worker.
#include "mods/mod_conflicts.h"
#include "profiles/profile.h"

#include <optional>
#include <string>
#include <vector>

// A new profile named `name`: empty (no mods, no saves, the engine's default
// settings), or a copy of the active one (its mods, switches and extra text
// as they stand now, and copies of its saves and user.ltx kept aside for it).
// nullopt when a file could not be written or copied (nothing is left).
std::optional<Profile> CreateProfile(const std::string& name, bool copy_active, const LaunchSwitches& switches_now,
                                     const std::string& extra_now);

// A name of one line that no other profile has.
bool UsableProfileName(const std::string& name, const std::string& except_key = {});

bool RenameProfile(const std::string& key, const std::string& name);

// The profile and the saves and user.ltx it keeps aside go; the active one
// is refused.
bool DeleteProfile(const std::string& key);

// The files the target's mods share among themselves: for each of its mods
// (in the profile's order), the files an earlier one of them has too.
ConflictCheck ProfileConflicts(const Profile& target);

// The target's mods whose installed version (or manifest) differs from the
// one it recorded, or that are no longer there: "<folder>" each.
std::vector<std::string> ChangedSinceRecorded(const Profile& target);
