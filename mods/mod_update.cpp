#include "mods/mod_update.h"

#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/tasks.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "mods/mod_moves.h"
#include "mods/pending_enable.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Folders of an update's enabling still to come in this launcher, and the
// one whose enabling has started and not yet answered (it leaves the record
// then).
std::vector<std::string> enabling_chain;
std::string enabling_now;

bool IsEnabled(const std::string& folder) {
    if (mod_dir.empty() || folder.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(ToFsPath(mod_dir)) / folder, ec);
}

InstalledMod* DisabledRecord(const std::string& name) {
    for (InstalledMod& mod : installed_mods)
        if (mod.name == name && mod.path.parent_path() == fs::path(kAvailableAddonsDir)) return &mod;
    return nullptr;
}

void EnableNextLater(std::vector<std::string> folders) {
    // Polled rather than chained to the job's end: the job may be the
    // player's own, and a dialog answers whenever the player likes.
    Tasks::PostLater(std::chrono::milliseconds(100),
                     [folders = std::move(folders)]() mutable { EnableAgainAfterUpdate(std::move(folders)); });
}

}  // namespace

bool DisableForUpdate(const std::vector<std::string>& folders, std::vector<std::string>& disabled, Why& reason) {
    disabled.clear();
    for (const std::string& folder : folders) {
        if (!IsEnabled(folder)) continue;
        // Recorded before it moves: a launcher closed or killed from here on
        // enables it again at its next start.
        AddPendingEnables({folder});
        if (!DisableMod(folder)) {
            RemovePendingEnables({folder});
            RestoreEnabled(disabled);
            disabled.clear();
            reason = Why(Reason::cannot_disable, folder);
            return false;
        }
        disabled.push_back(folder);
    }
    return true;
}

void RestoreEnabled(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) EnableMod(folder);
    RemovePendingEnables(folders);
    if (!folders.empty()) RefreshInstalledMods();
}

void RecordFoldersToEnable(const std::vector<std::string>& disabled, const std::vector<std::string>& again) {
    // The new names first: a kill between the two writes leaves names that
    // no longer exist, which the enabling skips.
    AddPendingEnables(again);
    std::vector<std::string> gone;
    for (const std::string& folder : disabled)
        if (std::find(again.begin(), again.end(), folder) == again.end()) gone.push_back(folder);
    RemovePendingEnables(gone);
}

bool UpdateStillFinishing() {
    if (conflict_pending) return false;
    if (!enabling_chain.empty()) return true;
    if (enabling_now.empty()) return false;
    const std::vector<std::string> pending = PendingEnables();
    return std::find(pending.begin(), pending.end(), enabling_now) != pending.end();
}

namespace {

// A session starts with no enabling in progress.
const Session::Part part("mods/mod_update", Session::Stage::State, [] {
    enabling_chain.clear();
    enabling_now.clear();
});

}  // namespace

std::vector<std::string> FoldersToEnableAfterUpdate(const std::vector<std::string>& disabled,
                                                    const std::vector<std::string>& installed) {
    if (disabled.empty()) return {};
    std::vector<std::string> again;
    for (const std::string& folder : installed)
        if (std::find(disabled.begin(), disabled.end(), folder) != disabled.end()) again.push_back(folder);
    return again.empty() ? installed : again;
}

void EnableAgainAfterUpdate(std::vector<std::string> folders) {
    // Every download's completion comes here, most with nothing to enable:
    // those leave a chain that is under way alone.
    if (folders.empty()) return;
    enabling_chain = folders;
    // A move waits for the running job, the open dialog and the game.
    if (!mod_jobs.busy_mod.empty() || conflict_pending || GameRunning()) {
        EnableNextLater(std::move(folders));
        return;
    }
    const std::string name = folders.front();
    folders.erase(folders.begin());
    enabling_chain = folders;
    std::error_code ec;
    // Only the new version, just put in available_addons, is enabled; the
    // record's box may still be ticked from before the update (a box keeps
    // the state the player gave it until the folder is found there), so the
    // disk decides, not the box.
    if (!IsEnabled(name) && fs::is_directory(fs::path(kAvailableAddonsDir) / name, ec)) {
        InstalledMod* mod = DisabledRecord(name);
        if (!mod) {
            // The list the installation handed over may not be swapped in yet.
            RefreshInstalledMods();
            mod = DisabledRecord(name);
        }
        // Taken off the record once the enabling has answered (or the
        // conflict dialog has), see the mods manager screen.
        if (mod && SetModEnabled(*mod, true)) {
            enabling_now = name;
            if (!folders.empty()) EnableNextLater(std::move(folders));
            return;
        }
    }
    // Enabled already, gone, or not to be enabled now: nothing to finish.
    RemovePendingEnables({name});
    if (!folders.empty()) EnableNextLater(std::move(folders));
}
