#include "profiles/profile_jobs.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/running_engine.h"
#include "engine/game_launch.h"
#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "platform/message_box.h"
#include "platform/session.h"
#include "profiles/profile_edit.h"
#include "profiles/profile_switch.h"

#include <algorithm>

ProfileJobState profile_jobs;

namespace {

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

void Tell(const char* key) { ShowError(Text("ui_launcher_profile"), Text(key)); }

// The player's choices as one text: the enabled folders in order, the
// switches, the extra text.
std::string Choices(std::vector<std::string> folders, const LaunchSwitches& s, const std::string& extra) {
    std::sort(folders.begin(), folders.end());
    std::string text;
    for (const std::string& folder : folders) text += folder + '\n';
    text += std::string("|") + (s.lua_dbg ? '1' : '0') + (s.jpg_screenshots ? '1' : '0') + (s.no_prefetch ? '1' : '0');
    return text + '|' + extra;
}

std::string ChoicesOf(const Profile& p) {
    std::vector<std::string> folders;
    for (const ProfileMod& m : p.mods) folders.push_back(m.folder);
    return Choices(std::move(folders), p.switches, p.extra);
}

std::string ChoicesNow() {
    std::vector<std::string> folders;
    for (const InstalledMod& mod : installed_mods)
        if (mod.enabled) folders.push_back(mod.name);
    return Choices(std::move(folders), game_launch.switches, launcher_settings.custom_user_key);
}

// The new active profile's switches and extra text go where the launcher
// keeps them (the ticks on the main screen, launcher.ini).
void ApplyLaunchChoices(const Profile& active) {
    game_launch.switches = active.switches;
    if (launcher_settings.custom_user_key != active.extra)
        if (std::optional<IniFile> store = ReadLauncherSettings())
            SaveLauncherSetting(*store, "custom_user_key", active.extra);
}

struct SwitchAnswer {
    ConflictCheck check;                // the target's mods among themselves
    std::vector<std::string> changed;   // see ChangedSinceRecorded
    bool asked = false;                 // the switch was run (no conflict, or the player said so)
    SwitchResult result;
    std::vector<InstalledMod> on_disk;  // the installed list after it
};

void AnswerSwitch(const std::string& key, SwitchAnswer answer) {
    if (!answer.changed.empty()) profile_jobs.changed_mods = std::move(answer.changed);
    if (!answer.check.ok()) {
        ShowError(Text("ui_launcher_profile"), Text("ui_launcher_mods_check_failed") + "\n" + answer.check.error);
        return;
    }
    if (!answer.asked) {
        profile_jobs.switch_pending = true;
        profile_jobs.pending_key = key;
        profile_jobs.pending_conflicts = std::move(answer.check.conflicts);
        return;
    }
    switch (answer.result.outcome) {
        case SwitchOutcome::switched:
            ApplyLaunchChoices(answer.result.active);
            break;
        case SwitchOutcome::game_running: Tell("ui_launcher_game_running_refused"); break;
        case SwitchOutcome::managed_elsewhere: Tell("ui_launcher_mods_managed_elsewhere"); break;
        case SwitchOutcome::already_active: break;
        case SwitchOutcome::no_such_profile:
        case SwitchOutcome::failed: Tell("ui_launcher_profile_switch_failed"); break;
    }
    // Whatever happened, the lists show what is on disk now; no box waits
    // for a job of its own (this was the one job), so none keeps the state
    // the player last gave it (see RefreshInstalledMods).
    ReadProfilesForScreen();
    installed_mods = std::move(answer.on_disk);
    if (const Profile* active = ActiveProfileOnScreen()) profile_jobs.recorded = ChoicesOf(*active);
}

bool StartSwitchJob(const std::string& key, bool check_first) {
    const auto found = std::find_if(profile_jobs.profiles.begin(), profile_jobs.profiles.end(),
                                    [&](const Profile& p) { return p.key == key; });
    if (found == profile_jobs.profiles.end()) return false;
    if (GameRunning()) {
        Tell("ui_launcher_game_running_refused");
        return false;
    }
    profile_jobs.changed_mods.clear();
    return StartModJob(
        kProfileJobName,
        [target = *found, check_first, switches = game_launch.switches, extra = launcher_settings.custom_user_key,
         moves = mod_jobs.moves] {
            SwitchAnswer answer;
            answer.changed = ChangedSinceRecorded(target);
            if (check_first) answer.check = ProfileConflicts(target);
            if (!answer.check.clear()) return answer;
            answer.asked = true;
            answer.result = SwitchProfile(target.key, switches, extra, moves);
            answer.on_disk = ListInstalledMods();
            return answer;
        },
        [key](SwitchAnswer answer) { AnswerSwitch(key, std::move(answer)); });
}

// A profile file changed on a worker: the list is read again after.
template <class Work>
bool StartEditJob(Work work) {
    return StartModJob(kProfileJobName, std::move(work), [](bool ok) {
        if (!ok) Tell("ui_launcher_profile_failed");
        ReadProfilesForScreen();
    });
}

}  // namespace

void ReadProfilesForScreen() {
    profile_jobs.profiles = ReadProfiles();
    profile_jobs.active_key = ActiveProfileKey();
    profile_jobs.read = true;
    const Profile* active = ActiveProfileOnScreen();
    if (!profile_jobs.launch_applied && active) {
        // The switches live in the profile only: a new process ticks them.
        game_launch.switches = active->switches;
        profile_jobs.recorded = ChoicesOf(*active);
        profile_jobs.launch_applied = true;
    }
}

const Profile* ActiveProfileOnScreen() {
    for (const Profile& p : profile_jobs.profiles)
        if (p.key == profile_jobs.active_key) return &p;
    return nullptr;
}

bool StartProfileSwitch(const std::string& key) {
    if (key == profile_jobs.active_key || profile_jobs.switch_pending) return false;
    return StartSwitchJob(key, true);
}

void ForcePendingSwitch() {
    const std::string key = profile_jobs.pending_key;
    CancelPendingSwitch();
    StartSwitchJob(key, false);
}

void CancelPendingSwitch() {
    profile_jobs.switch_pending = false;
    profile_jobs.pending_key.clear();
    profile_jobs.pending_conflicts.clear();
}

bool StartCreateProfile(const std::string& name, bool copy_active) {
    if (!UsableProfileName(name)) return false;
    return StartEditJob([name, copy_active, switches = game_launch.switches, extra = launcher_settings.custom_user_key] {
        return CreateProfile(name, copy_active, switches, extra).has_value();
    });
}

bool StartRenameActiveProfile(const std::string& name) {
    const std::string key = profile_jobs.active_key;
    if (key.empty() || !UsableProfileName(name, key)) return false;
    return StartEditJob([key, name] { return RenameProfile(key, name); });
}

bool StartDeleteProfile(const std::string& key) {
    if (key.empty() || key == profile_jobs.active_key) return false;
    return StartEditJob([key] { return DeleteProfile(key); });
}

void FollowActiveProfile() {
    const Profile* active = ActiveProfileOnScreen();
    if (!active || !mod_jobs.busy_mod.empty() || conflict_pending || profile_jobs.switch_pending ||
        mod_move_recovery_running || ModsManagedElsewhere())
        return;
    const std::string now = ChoicesNow();
    if (now == profile_jobs.recorded) return;
    // The folders as the disk has them (with what the registry knows of
    // each), the switches and the text as the player left them.
    const bool started = StartModJob(
        kProfileJobName,
        [key = active->key, name = active->name, switches = game_launch.switches,
         extra = launcher_settings.custom_user_key] {
            const Profile record = CurrentState(key, name, switches, extra);
            return WriteProfile(record) ? std::optional<Profile>(record) : std::nullopt;
        },
        [](std::optional<Profile> record) {
            if (!record) return;  // kept as it was; the next change tries again
            for (Profile& p : profile_jobs.profiles)
                if (p.key == record->key) p = *record;
        });
    if (started) profile_jobs.recorded = now;
}

namespace {

// A session starts with no profile read and no switch waiting.
const Session::Part part("profiles/profile_jobs", Session::Stage::State, [] { profile_jobs = ProfileJobState{}; });

}  // namespace
