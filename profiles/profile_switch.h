#pragma once
// Switching the active profile in one step a kill cannot split: the mods the
// old profile enabled and the new one does not go back to available_addons,
// the new one's are enabled, and the saves folder and user.ltx of the old
// profile are put aside (renamed, on the same file system) while the new
// one's take their place. A journal (LauncherFiles/ModsManager/profiles/
// switch.journal: "from <key>", "to <key>", "stage <n>") is written before
// anything changes and advanced after each stage; a start-up that finds it
// finishes the switch, so the game folder holds the old profile whole (no
// journal yet) or the new one whole, never a mix.
#include "mods/mod_moves.h"
#include "profiles/profile.h"

#include <string>

enum class SwitchOutcome {
    switched,
    game_running,       // the engine uses the mods, the saves and user.ltx
    managed_elsewhere,  // another launcher manages this game folder's mods
    no_such_profile,
    already_active,
    failed,             // a step could not be done; the journal is kept for the next start
};

struct SwitchResult {
    SwitchOutcome outcome = SwitchOutcome::failed;
    Profile active;  // the profile active afterwards (its switches and extra text are the caller's to apply)
};

// The active profile's record is brought up to date first (the mods enabled
// now, the switches ticked and the extra text as they stand), then the switch
// runs. Blocking: call it on a worker.
SwitchResult SwitchProfile(const std::string& to, const LaunchSwitches& switches_now, const std::string& extra_now,
                           const MoveOptions& moves = {});

// Start-up, after the mod folders were settled (RecoverModFolders): a switch
// that a crash or a kill cut short is finished. False when a journal was
// found that could not be finished (it is kept).
bool RecoverProfileSwitch();

inline constexpr const char* kProfileSwitchJournal = "LauncherFiles/ModsManager/profiles/switch.journal";
