#include "mods/mod_update.h"

#include "app/startup.h"
#include "app/tasks.h"
#include "mods/installed_mods.h"
#include "mods/mods_manager_screen.h"
#include "platform/paths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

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
    const bool started = Tasks::Start([folders]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Tasks::PostToFrame([folders = std::move(folders)]() mutable { EnableAgainAfterUpdate(std::move(folders)); });
    });
    if (!started) Tasks::PostToFrame([folders = std::move(folders)]() mutable { EnableAgainAfterUpdate(std::move(folders)); });
}

}  // namespace

bool DisableForUpdate(const std::vector<std::string>& folders, std::vector<std::string>& disabled,
                      std::string& reason) {
    disabled.clear();
    for (const std::string& folder : folders) {
        if (!IsEnabled(folder)) continue;
        if (!DisableMod(folder)) {
            RestoreEnabled(disabled);
            disabled.clear();
            reason = "cannot disable " + folder;
            return false;
        }
        disabled.push_back(folder);
    }
    return true;
}

void RestoreEnabled(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) EnableMod(folder);
    if (!folders.empty()) RefreshInstalledMods();
}

std::vector<std::string> FoldersToEnableAfterUpdate(const std::vector<std::string>& disabled,
                                                    const std::vector<std::string>& installed) {
    if (disabled.empty()) return {};
    std::vector<std::string> again;
    for (const std::string& folder : installed)
        if (std::find(disabled.begin(), disabled.end(), folder) != disabled.end()) again.push_back(folder);
    return again.empty() ? installed : again;
}

void EnableAgainAfterUpdate(std::vector<std::string> folders) {
    if (folders.empty()) return;
    if (!mods_manager.busy_mod.empty() || conflict_pending) {
        EnableNextLater(std::move(folders));
        return;
    }
    const std::string name = folders.front();
    folders.erase(folders.begin());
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
        if (mod) SetModEnabled(*mod, true);
    }
    if (!folders.empty()) EnableNextLater(std::move(folders));
}
