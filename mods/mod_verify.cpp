/*
 * Checks a catalogue entry's installed files against its install manifest and finds the entry's
 * kept download archives. CheckModFiles reads the manifest, looks up each recorded file wherever
 * its top folder now lies, and sorts it into missing or changed. It then compares the kept
 * archives with the manifest's hashes. KeptArchivesOf lists the entry's download folder and picks
 * the one file whose numbered volumes account for every other file. CheckModFolder runs both for
 * every manifest that names the folder and merges the results.
 */
#include "mods/mod_verify.h"

#include "core/game_paths.h"
#include "mods/kept_downloads.h"
#include "mods/manifest.h"
#include "mods/volume_probe.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Where a recorded path lies now: below the engine's mod folder when its
// top folder is enabled, else below available_addons.
std::string PlaceOf(const std::string& recorded) {
    // An empty mod_dir means no engine folder is known, so every path resolves below
    // available_addons. Example: "Mod/gamedata/a.ltx" with Mod enabled gives mod_dir +
    // "/Mod/gamedata/a.ltx".
    const std::string top = TopFolderOf(recorded);
    std::error_code ec;
    if (!mod_dir.empty() && fs::is_directory(fs::path(ToFsPath(mod_dir)) / top, ec))
        return ToFsPath(mod_dir) + "/" + recorded;
    return std::string(kAvailableAddonsDir) + "/" + recorded;
}

// The name must be strictly longer than the ending, so a file named just ".lock" is kept as a
// candidate archive.
bool NameEndsWith(const std::string& name, const std::string& end) {
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

ModFilesCheck CheckModFiles(const std::string& entry_id, const std::vector<std::string>& kept_archives) {
    ModFilesCheck check;
    const std::optional<InstallManifest> manifest = ReadManifest(entry_id);
    // Without a manifest, recorded stays false, so Whole() is false even though every list is
    // empty.
    if (!manifest) return check;
    check.recorded = true;
    for (const ManifestFile& file : manifest->files) {
        const std::string path = PlaceOf(file.path);
        std::error_code ec;
        // symlink_status looks at the link itself rather than its target, so a dangling link
        // counts as present and is judged by FileMatches. A path whose status cannot be read lands
        // in missing.
        if (!fs::exists(fs::symlink_status(ToFsPath(path), ec))) {
            check.missing.push_back(file.path);
        } else if (!FileMatches(path, file)) {
            check.changed.push_back(file.path);
        }
    }
    // Archives pair with hashes by position, volumes first and the main archive last. When the
    // counts differ, the archive check is skipped and archives_changed stays empty.
    if (kept_archives.size() == manifest->archives.size()) {
        for (size_t i = 0; i < kept_archives.size(); ++i)
            if (Sha256OfFile(kept_archives[i]).value_or("") != manifest->archives[i])
                check.archives_changed.push_back(kept_archives[i]);
    }
    return check;
}

std::vector<std::string> KeptArchivesOf(const std::string& entry_id) {
    const std::string folder = DownloadFolderFor(entry_id);
    std::vector<std::string> names;
    std::error_code ec;
    // Iteration stops at the first error. An absent folder yields no names, and the function then
    // returns {}.
    for (fs::directory_iterator it(ToFsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        // Resume records and locks sit beside the archives and are not part of any set.
        const std::string name = it->path().filename().string();
        // Beside each archive: its resume record and its lock.
        if (!NameEndsWith(name, ".resume") && !NameEndsWith(name, ".lock") && it->is_regular_file(ec))
            names.push_back(name);
    }
    // The main archive is the one whose volumes are all the other files.
    for (const std::string& main : names) {
        std::vector<std::string> set;
        const std::string base = DownloadManager::VolumeBase(main);
        // The volume search stops at the first gap, so volumes 1 and 3 without 2 never form a set.
        for (int n = 1; n <= DownloadManager::kMaxVolumes; ++n) {
            const std::string volume = DownloadManager::VolumeName(base, n);
            if (std::find(names.begin(), names.end(), volume) == names.end()) break;
            set.push_back(folder + "/" + volume);
        }
        // The volumes found plus the main archive must be exactly all the files. Example: three
        // files with two volumes found gives 2+1 == 3, and the set is returned. A lone archive
        // gives 0+1 == 1 and is returned on its own.
        if (set.size() + 1 != names.size()) continue;
        set.push_back(folder + "/" + main);
        return set;
    }
    return {};
}

FolderCheck CheckModFolder(const std::string& folder) {
    FolderCheck result;
    result.folder = folder;
    for (const InstallManifest& manifest : ReadAllManifests()) {
        const bool names_folder = std::any_of(manifest.files.begin(), manifest.files.end(),
                                              [&](const ManifestFile& file) { return TopFolderOf(file.path) == folder; });
        if (!names_folder) continue;
        result.entries.push_back(manifest.id);
        // CheckModFiles checks every file of the entry's manifest, so files the entry placed in
        // other folders also count toward this folder's result.
        ModFilesCheck check = CheckModFiles(manifest.id, KeptArchivesOf(manifest.id));
        ModFilesCheck& all = result.files;
        // recorded is true once any entry had a manifest. With no entries it stays false, and the
        // lists stay empty.
        all.recorded = all.recorded || check.recorded;
        all.missing.insert(all.missing.end(), check.missing.begin(), check.missing.end());
        all.changed.insert(all.changed.end(), check.changed.begin(), check.changed.end());
        all.archives_changed.insert(all.archives_changed.end(), check.archives_changed.begin(),
                                    check.archives_changed.end());
    }
    std::sort(result.entries.begin(), result.entries.end());
    return result;
}
