#pragma once
// The registry of downloaded mods, LauncherFiles/ModsManager/downloaded_mods.ini.
#include <string>
#include <vector>

inline constexpr const char* kRegistrySection = "DownloadedModsStatus";

// Adds "id = true" to the registry, keeping the entries already there
// (read-modify-write under one process-wide lock, written to a temporary file
// and renamed over the old one).
void RecordDownloadedMod(const std::string& id);

inline constexpr const char* kRegistryFoldersSection = "DownloadedModsFolders";
inline constexpr const char* kRegistryVersionSection = "DownloadedModsVersion";

// Remembers which folders of available_addons the download of catalogue entry
// `id` installed ("id = folder/folder2": a folder name never holds a '/'),
// replacing what was recorded for it before. Any thread.
bool RecordInstalledFolders(const std::string& id, const std::vector<std::string>& folders);

// Remembers the catalogue version text `id` was downloaded at ("id = 1.3"),
// replacing the one recorded before. Any thread.
bool RecordDownloadedVersion(const std::string& id, const std::string& version);

// The version recorded for `id`; empty when none was (a registry written
// before versions were kept, or a catalogue entry without one).
std::string DownloadedVersionOf(const std::string& id);

// The folders recorded for `id`; empty when none.
std::vector<std::string> InstalledFoldersOf(const std::string& id);

// The ids whose recorded folders include `folder`.
std::vector<std::string> EntriesWithFolder(const std::string& folder);

// A finished download in one replacement of the file: "downloaded", the
// version (when not empty) and the folders, so a kill never leaves an entry
// downloaded without its version or folders. Any thread.
bool RecordDownload(const std::string& id, const std::string& version, const std::vector<std::string>& folders);

// Drops these ids from every section keyed by id. Any thread.
bool ForgetEntries(const std::vector<std::string>& ids);

// A mod folder is gone for good (uninstalled): every id whose recorded folders
// include it is dropped from every section of the registry (status, version
// and folders), so the catalogue offers its download again. A folder that no
// id installed changes nothing. Any thread.
bool ForgetInstalledFolder(const std::string& folder);
