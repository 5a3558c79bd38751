#pragma once
// The game folder's paths: the engine's folders from fsgame.ltx, and every
// file and folder of the launcher's own below LauncherFiles. All relative
// paths are taken from the game folder, the launcher's working directory.
#include <string>

extern std::string app_data_root;  // "$app_data_root$" of fsgame.ltx, or empty
extern std::string mod_dir;        // "$mod_dir$" of fsgame.ltx, or empty

// GetGameRoot() + "\\" + app_data_root + "user.ltx" (an absolute
// app_data_root names the folder itself).
std::string UserLtxPath();

// Disabled mods wait here; the engine never reads it.
inline constexpr const char* kAvailableAddonsDir = "available_addons";

// The language files, one folder per language.
inline constexpr const char* kTextFolder = "LauncherFiles/text";

// The mods manager's own files.
inline constexpr const char* kModsManagerFolder = "LauncherFiles/ModsManager/";
inline constexpr const char* kRegistryPath = "LauncherFiles/ModsManager/downloaded_mods.ini";
inline constexpr const char* kManifestFolder = "LauncherFiles/ModsManager/manifests";
inline constexpr const char* kModsWorkFolder = "LauncherFiles/ModsManager/work";
inline constexpr const char* kMoveJournalPath = "LauncherFiles/ModsManager/mod_move.journal";
inline constexpr const char* kPendingEnablePath = "LauncherFiles/ModsManager/enable_after_update.txt";
inline constexpr const char* kGameFolderLockPath = "LauncherFiles/ModsManager/launcher.lock";
inline constexpr const char* kRunningEnginePath = "LauncherFiles/ModsManager/engine.running";
inline constexpr const char* kDownloadsFolder = "LauncherFiles/ModsManager/downloads/";
