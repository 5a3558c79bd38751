#include "mods/mod_jobs.h"

#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/installed_mods.h"
#include "mods/kept_downloads.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_moves.h"
#include "mods/mod_uninstall.h"
#include "mods/pending_enable.h"
#include "platform/message_box.h"
#include "platform/session.h"

#include <filesystem>

namespace fs = std::filesystem;

ModJobState mod_jobs;
ConflictMap pending_conflicts;
std::string pending_mod;
bool conflict_pending = false;

namespace {

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

bool InAddons(const InstalledMod& mod) { return mod.path.parent_path() == fs::path(kAvailableAddonsDir); }

// The record of the disabled folder of that name (a folder of the same name
// may also lie in the engine mod folder).
InstalledMod* AddonRecord(const std::string& name) {
    for (InstalledMod& mod : installed_mods)
        if (mod.name == name && InAddons(mod)) return &mod;
    return nullptr;
}

void AnswerEnableCheck(const std::string& name, ConflictCheck check) {
    // An update's enabling is finished here, unless a conflict now waits for
    // the player (the dialog's answer finishes it then).
    if (!check.ok() || check.conflicts.empty()) RemovePendingEnables({name});
    if (!check.ok()) {
        // Enabling did not go ahead: the box shows where the folder still is.
        if (InstalledMod* mod = AddonRecord(name)) mod->enabled = false;
        ShowError(Text("ui_launcher_mods_manager"), Text("ui_launcher_mods_check_failed") + "\n" + check.error);
        return;
    }
    if (check.conflicts.empty()) return;  // enabled on the worker already
    // The box stays ticked while the dialog decides; the folder has not moved.
    pending_conflicts = std::move(check.conflicts);
    pending_mod = name;
    conflict_pending = true;
}

}  // namespace

bool SetModEnabled(InstalledMod& mod, bool enabled) {
    if (!mod_jobs.busy_mod.empty()) return false;
    mod.enabled = enabled;
    const std::string name = mod.name;
    if (!enabled)
        return StartModJob(name, [name, moves = mod_jobs.moves] { return DisableMod(name, moves); }, [](bool) {});
    return StartModJob(
        name,
        [name, moves = mod_jobs.moves] {
            ConflictCheck check = FindConflicts(name);
            if (check.clear()) EnableMod(name, moves);
            return check;
        },
        [name](ConflictCheck check) { AnswerEnableCheck(name, std::move(check)); });
}

void ForceEnablePendingMod() {
    const std::string name = pending_mod;
    StartModJob(name, [name, moves = mod_jobs.moves] { return EnableMod(name, moves); }, [](bool) {});
}

bool StartUninstall(const std::string& name) {
    if (name.empty()) return false;
    return StartModJob(name, [name] {
        UninstallResult result = UninstallMod(name);
        // The forgotten entries' kept downloads may be large: removed here,
        // on the worker.
        ClearKeptDownloadsOf(result.forgotten);
        return result;
    }, [name](UninstallResult result) {
        if (!result.ok) {
            ShowError(Text("ui_launcher_mods_manager"), Text("ui_launcher_mods_uninstall_failed") + "\n" + ToUtf8(ReasonText(result.error)));
            return;
        }
        if (result.kept_files > 0) {
            // The mod's own files are gone; what the player added keeps the folder.
            ShowError(Text("ui_launcher_mods_manager"),
                      Text("ui_launcher_mods_uninstall_kept") + "\n" + ToUtf8(name));
            return;
        }
        for (auto it = installed_mods.begin(); it != installed_mods.end(); ++it) {
            if (it->name == name && InAddons(*it)) {
                installed_mods.erase(it);
                break;
            }
        }
    });
}

bool StartModCheck(const std::string& name) {
    if (name.empty() || !mod_jobs.busy_mod.empty()) return false;
    mod_jobs.last_check.reset();
    mod_jobs.checking = name;
    const bool started = StartModJob(name, [name] { return CheckModFolder(name); },
                                     [](FolderCheck check) { mod_jobs.last_check = std::move(check); });
    if (!started) mod_jobs.checking.clear();
    return started;
}

namespace {

// A session starts with no job running and no conflict waiting.
const Session::Part part("mods/mod_jobs", Session::Stage::State, [] {
    mod_jobs = ModJobState{};
    pending_conflicts.clear();
    pending_mod.clear();
    conflict_pending = false;
});

}  // namespace
