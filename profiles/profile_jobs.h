#pragma once
// What the player's profile controls start: a switch, a new profile, a
// rename, a deletion. Each runs on a worker as the one mod job (see
// mods/mod_jobs.h: mod_jobs.busy_mod, every box waits) and answers on the
// frame thread. The frame keeps its copy of the profiles, read at the start
// and again after each change, and makes the active profile's record follow
// the player: the mods ticked, the launch switches and the extra text.
// Frame thread only.
#include "mods/mod_conflicts.h"
#include "profiles/profile.h"

#include <string>
#include <vector>

// What stands for a profile job in mod_jobs.busy_mod: no mod folder has a
// slash in its name, so no box shows its spinner.
inline constexpr const char* kProfileJobName = "/profile";

struct ProfileJobState {
    std::vector<Profile> profiles;  // as last read; empty until the first read
    std::string active_key;
    // A switch whose target's mods share files waits for the player's answer
    // in the conflict dialog: enable them anyway (switch), or give up.
    bool switch_pending = false;
    std::string pending_key;
    ConflictMap pending_conflicts;
    // The target's mods installed now in another version than it recorded
    // (or gone), named under the profile bar after a switch was asked for.
    std::vector<std::string> changed_mods;
    // What the active profile's record holds of the player's choices (the
    // ticked mods, the switches, the extra text), as the frame last saw them.
    std::string recorded;
    bool read = false;            // the files were read once in this process
    bool launch_applied = false;  // the active profile's switches were ticked
};
extern ProfileJobState profile_jobs;

// Reads the profiles from their files into profile_jobs (small files; once
// at the start, after each change and after start-up's settling, never on
// every frame). The first read that finds an active profile also ticks its
// launch switches.
void ReadProfilesForScreen();

// The active profile in profile_jobs, or nullptr before the first read.
const Profile* ActiveProfileOnScreen();

// The drop-down's choice: refused (false) while the game runs, with the
// player told why, and while a mod job runs. On a worker the target's mods
// are checked for shared files first; when there are some the conflict
// dialog asks (ForcePendingSwitch, CancelPendingSwitch), else the switch runs.
// Afterwards the new profile's switches and extra text are applied and the
// installed list is read again.
bool StartProfileSwitch(const std::string& key);
void ForcePendingSwitch();
// Nothing changes: the active profile stays as it is.
void CancelPendingSwitch();

// A new profile (empty, or a copy of the active one), a new name for the
// active one, the deletion of another one. On a worker; the list is read
// again after. False (nothing started) when the name is not usable, the
// profile to delete is the active one or a job already runs.
bool StartCreateProfile(const std::string& name, bool copy_active);
bool StartRenameActiveProfile(const std::string& name);
bool StartDeleteProfile(const std::string& key);

// Called once a frame: when the player's choices differ from what the active
// profile's record holds and no job runs, the record is written again on a
// worker (so the file is written only after a change, never every frame).
void FollowActiveProfile();
