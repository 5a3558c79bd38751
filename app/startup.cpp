#include "app/startup.h"

#include "config/engine_files.h"
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/shutdown.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/mod_moves.h"
#include "mods/mod_update.h"
#include "mods/pending_enable.h"
#include "platform/atomic_file.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "platform/texture.h"
#include "profiles/profile.h"
#include "profiles/profile_jobs.h"
#include "profiles/profile_switch.h"
#include "ui/style.h"
#include "ui/window.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>


namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigErrorCaption = "Configuration Error";

// Mod changes that a crash or a kill cut short (a move, an installation, an
// update, an uninstall) are settled before the installed list is built, so
// each mod shows once, whole. Removing what goes can take a while: it runs
// on a worker, and a mod job started meanwhile waits. The list is read anew
// at its end (a launcher that got the lock late has shown it already).
// A profile switch cut short is finished after the moves it made are
// settled; the first start with profiles makes "Default" of what is there.
bool SettleModsAndProfiles(const LaunchSwitches& switches, const std::string& extra) {
    return RecoverModFolders() && RecoverProfileSwitch() && EnsureDefaultProfile(switches, extra);
}

void StartModRecovery() {
    auto settle = [switches = game_launch.switches, extra = launcher_settings.custom_user_key] {
        return SettleModsAndProfiles(switches, extra);
    };
    mod_move_recovery_running = Tasks::Run(settle, [](bool) {
        mod_move_recovery_running = false;
        RefreshInstalledMods();
        ReadProfilesForScreen();
        // An update whose new version was not yet enabled again when the
        // last launcher closed: finished now (a conflict opens the dialog).
        if (std::vector<std::string> pending = PendingEnables(); !pending.empty())
            EnableAgainAfterUpdate(std::move(pending));
    });
    if (!mod_move_recovery_running) settle();
}

// A second launcher in the folder asks for the lock every few seconds, on
// the frame thread (taking a free lock or being refused costs no wait);
// nothing is asked once the launcher ends.
constexpr auto kLockRetry = std::chrono::seconds(3);

void RetryGameFolderLock() {
    Tasks::PostLater(kLockRetry, [] {
        if (RunningWorkCancelled()) return;
        if (TakeGameFolderLock() != GameFolderLock::Held) {
            RetryGameFolderLock();
            return;
        }
        std::fprintf(stderr, "this launcher now manages the mods of this game folder\n");
        StartModRecovery();
    });
}

// Creates the folder with its missing parents when it does not exist. A
// failure shows the file-system error text and stops start-up.
bool EnsureFolder(const std::string& folder) {
    if (folder.empty()) return true;  // the working directory itself
    const fs::path path(ToFsPath(folder));
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) {
        ShowError(kConfigErrorCaption, fs::filesystem_error("status", path, ec).what());
        return false;
    }
    if (exists) return true;
    fs::create_directories(path, ec);
    if (ec) {
        ShowError(kConfigErrorCaption, fs::filesystem_error("create_directories", path, ec).what());
        return false;
    }
    return true;
}

}  // namespace

bool FirstFrameInit() {
    // The per-user folders and the engine's relative paths are taken from the
    // working folder; a desktop entry or a terminal elsewhere must not make
    // the launcher create them there.
    if (const std::string error = EnterGameFolder(); !error.empty()) {
        ShowError(kConfigErrorCaption, error);
        return false;
    }

    // 1-2. The engine's folders.
    PathAliases aliases;
    try {
        aliases = LoadPathAliases(ToFsPath(GetGameRoot() + "\\fsgame.ltx"));
    } catch (const std::runtime_error& e) {
        ShowError(kConfigErrorCaption, e.what());
        return false;
    }
    auto alias = [&](const char* name) {
        auto it = aliases.find(name);
        return it == aliases.end() ? std::string() : it->second;
    };
    app_data_root = alias("$app_data_root$");
    mod_dir = alias("$mod_dir$");

    // 3. Centre the window on the desktop and create the built-in pictures.
    if (window_pos.x == 0.0f) {
        // Centred on the primary display, wherever it lies on the desktop
        // (filling it in Game Mode).
        window_pos = ImVec2(static_cast<float>(window_layout.x), static_cast<float>(window_layout.y));
        CreateBuiltInPictures();
    }

    // 4. The engine's per-user folders, relative to the working directory.
    if (!EnsureFolder(app_data_root) || !EnsureFolder(app_data_root + "savedgames\\")) return false;

    // Only the launcher that manages the folder's mods settles what a kill
    // left: a second launcher must not touch the first one's work in
    // progress. It shows the mods read-only until the first one ends.
    std::string lock_error;
    switch (TakeGameFolderLock(&lock_error)) {
    case GameFolderLock::Held:
        StartModRecovery();
        break;
    case GameFolderLock::HeldElsewhere:
        std::fprintf(stderr, "%s\n", kManagedElsewhereReason);
        RetryGameFolderLock();
        break;
    case GameFolderLock::Unavailable:
        std::fprintf(stderr, "mods not managed here: %s\n", lock_error.c_str());
        break;
    }

    // 5. user.ltx: written from the built-in default when missing, never changed otherwise.
    const std::string user_ltx = UserLtxPath();
    // A user.ltx that is there but cannot be read is the player's all the same.
    if (NothingAt(user_ltx)) {
        const std::string_view content = GetResource(Resource::DefaultUserLtx);
        // A full disk must not leave a cut user.ltx that the next start would
        // take as the player's own; the write is whole or not at all.
        if (content.empty() || !ReplaceFileContentsOrReport(user_ltx, content)) {
            ShowError(kConfigErrorCaption, "Error: Failed to load user configuration file from resources");
            return false;
        }
    }
    return true;
}
