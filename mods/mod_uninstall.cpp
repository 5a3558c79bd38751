#include "mods/mod_uninstall.h"

#include "core/game_paths.h"
#include "mods/game_folder_lock.h"
#include "mods/manifest.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_folders.h"
#include "mods/mod_moves.h"
#include "mods/registry.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {
UninstallResult Refused(Why why) {
    UninstallResult result;
    result.error = std::move(why);
    return result;
}
}  // namespace

namespace {

// The entries whose installations put files in this folder, and those files
// by their folded paths.
std::vector<InstallManifest> OwnersOf(const std::string& name, RecordsByPath& recorded) {
    std::vector<InstallManifest> owners;
    for (InstallManifest& m : ReadAllManifests()) {
        bool owns = false;
        for (const ManifestFile& f : m.files) {
            if (TopFolderOf(f.path) != name) continue;
            owns = true;
            recorded.emplace(FoldCase(f.path), f);
        }
        if (owns) owners.push_back(std::move(m));
    }
    return owners;
}

// Installed before manifests were kept (or by hand): nothing says which
// files are whose, so the folder goes whole, out of the list in one step; a
// removal cut short leaves only a trash container. The registry forgets
// first: a kill never leaves an entry recorded whose folder is gone.
UninstallResult RemoveWhole(const std::string& name, const fs::path& folder) {
    UninstallResult result;
    result.ok = true;
    const std::string trash = MakeContainer(kAvailableAddonsDir, kTrashPrefix);
    if (trash.empty()) return Refused({Reason::other, std::strerror(errno)});
    result.forgotten = EntriesWithFolder(name);
    ForgetInstalledFolder(name);
    std::error_code ec;
    fs::rename(folder, fs::path(trash) / name, ec);
    if (ec) {
        RemoveTree(trash);
        return Refused({Reason::other, ec.message()});
    }
    if (!RemoveTree(trash)) std::fprintf(stderr, "mod %s uninstalled, leftovers not removed\n", name.c_str());
    return result;
}

// An entry with files elsewhere keeps them and stays recorded; the others
// are forgotten before their files go (see RemoveWhole), their manifests
// after (a kill between leaves a manifest of files that are gone, which no
// later change takes for anything). The forgotten entries.
std::vector<std::string> ForgetOwners(const std::vector<InstallManifest>& owners, const std::string& name) {
    std::vector<std::string> forgotten;
    for (const InstallManifest& m : owners) {
        if (std::all_of(m.files.begin(), m.files.end(), [&](const ManifestFile& f) { return TopFolderOf(f.path) == name; })) {
            forgotten.push_back(m.id);
            continue;
        }
        // It stays recorded, without this folder: a recorded folder is there.
        std::vector<std::string> folders = InstalledFoldersOf(m.id);
        if (std::erase(folders, name) > 0) RecordInstalledFolders(m.id, folders);
    }
    ForgetEntries(forgotten);
    return forgotten;
}

// The manifests no longer list this folder's files; one left with none goes.
void DropFromManifests(std::vector<InstallManifest>& owners, const std::string& name) {
    for (InstallManifest& m : owners) {
        std::erase_if(m.files, [&](const ManifestFile& f) { return TopFolderOf(f.path) == name; });
        if (m.files.empty())
            RemoveManifest(m.id);
        else
            WriteManifest(m);
    }
}

}  // namespace

UninstallResult UninstallMod(const std::string& name) {
    if (!IsPlainModName(name)) return Refused({Reason::other, "not a mod folder name"});
    if (ModsManagedElsewhere()) return Refused(Reason::managed_elsewhere);
    const auto lock = LockModFolders();
    std::error_code ec;
    const std::string dir = ToFsPath(mod_dir);
    if (!dir.empty() && fs::exists(fs::symlink_status(fs::path(dir + "/" + name), ec)))
        return Refused({Reason::other, "the mod is enabled; disable it first"});
    const fs::path folder = fs::path(kAvailableAddonsDir) / name;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return Refused({Reason::other, "no such mod folder"});

    RecordsByPath recorded;
    std::vector<InstallManifest> owners = OwnersOf(name, recorded);
    if (owners.empty()) return RemoveWhole(name, folder);

    UninstallResult result;
    result.ok = true;
    result.forgotten = ForgetOwners(owners, name);

    // Only the entries' own files go, and only as they installed them: a
    // file the player added or changed stays, and so does its folder.
    FolderRebuild rebuild;
    std::string error;
    const auto drop = [&](const std::string& relative, const std::string& full) {
        return MatchesAnyRecord(recorded, FoldCase(name + "/" + relative), full);
    };
    if (!rebuild.Prepare(name, {}, drop, /*prune=*/true, error) || !rebuild.Commit(error)) {
        rebuild.Finish();
        return Refused({Reason::other, error});
    }
    rebuild.Finish();
    if (!rebuild.empties()) {
        result.kept_files = static_cast<int>(ListModFiles(folder).size());
        // Empty folders the player made count as kept too.
        if (result.kept_files == 0) result.kept_files = 1;
    }
    DropFromManifests(owners, name);
    if (rebuild.empties()) {
        for (const std::string& id : EntriesWithFolder(name)) result.forgotten.push_back(id);
        ForgetInstalledFolder(name);
    }
    return result;
}
