// Putting the folders in place (see archive_placement.h).
#include "mods/archive_placement.h"

#include "core/game_paths.h"
#include "core/running_engine.h"
#include "mods/installed_mods.h"
#include "mods/manifest.h"
#include "mods/mod_folders.h"
#include "mods/mod_moves.h"
#include "mods/registry.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace archive_install {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool IsRealFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// What an installation takes away from a folder that is already there,
// beyond the files it replaces: the files the entry's previous installation
// put there that the new one lacks, unless the player changed them or
// another entry installed them too. Everything else (other entries' files,
// the player's own) stays. An entry installed before manifests were kept
// has its folders replaced whole, but only folders no other entry installed.
class DropRules {
public:
    explicit DropRules(const std::string& id) : id_(id) {
        if (id.empty()) return;
        for (InstallManifest& m : ReadAllManifests()) {
            if (m.id == id) {
                has_previous_ = true;
                for (ManifestFile& f : m.files) previous_.emplace(FoldCase(f.path), std::move(f));
            } else {
                for (const ManifestFile& f : m.files) {
                    others_.insert(FoldCase(f.path));
                    other_folders_.insert(FoldCase(TopFolderOf(f.path)));
                }
            }
        }
        if (has_previous_) return;
        for (const std::string& folder : InstalledFoldersOf(id)) {
            const std::vector<std::string> owners = EntriesWithFolder(folder);
            if (owners == std::vector<std::string>{id} && !other_folders_.count(FoldCase(folder)))
                whole_.insert(folder);
        }
    }

    // The rule for the folder `name` (relative paths below it).
    FolderRebuild::DropFn For(const std::string& name) const {
        if (whole_.count(name)) return [](const std::string&, const std::string&) { return true; };
        if (!has_previous_) return {};
        return [this, name](const std::string& relative, const std::string& full) {
            const std::string key = FoldCase(name + "/" + relative);
            return !others_.count(key) && MatchesAnyRecord(previous_, key, full);
        };
    }

    // Folders the previous installation put files in.
    std::set<std::string> PreviousFolders() const {
        std::set<std::string> folders;
        for (const auto& [key, f] : previous_) folders.insert(TopFolderOf(f.path));
        return folders;
    }

    const std::string& id() const { return id_; }

private:
    std::string id_;
    bool has_previous_ = false;
    RecordsByPath previous_;  // the entry's previous installation
    std::set<std::string> others_;                  // folded paths other entries installed
    std::set<std::string> other_folders_;           // folded top folders of other entries
    std::set<std::string> whole_;                   // folders replaced whole
};

// A loose file of the archive (beside the mod folders): it replaces a file
// of that name, set aside until every item is in place.
struct LooseFile {
    std::string staged, target, aside_container;
};

void UndoLoose(const LooseFile& f) {
    rename(f.target.c_str(), f.staged.c_str());
    if (!f.aside_container.empty()) {
        const std::string aside = f.aside_container + "/" + fs::path(f.target).filename().string();
        rename(aside.c_str(), f.target.c_str());
    }
}

// One placement of a staging folder's items. A failure part-way puts back
// everything swapped so far (PutBack); Finish ends a placement that succeeded.
class Placement {
public:
    Placement(const DropRules& rules, std::vector<std::string>& folders)
        : rules_(rules), folders_(folders), root_(ToFsPath(kAvailableAddonsDir)) {}

    Failure PlaceLoose(const std::string& staged, const std::string& name);
    Failure PlaceFolder(const std::string& staged, const std::string& name);
    Failure PrunePrevious(const std::string& name);

    void Finish() {
        for (auto& r : rebuilt_) r->Finish();
        for (const LooseFile& f : loose_)
            if (!f.aside_container.empty()) RemoveTree(f.aside_container);
    }

    Failure PutBack(const std::string& name, Reason reason, const std::string& why) {
        std::printf("Could not put %s/%s in place%s%s\n", kAvailableAddonsDir, name.c_str(), why.empty() ? "" : ": ",
                    why.c_str());
        for (auto it = loose_.rbegin(); it != loose_.rend(); ++it) UndoLoose(*it);
        for (auto it = rebuilt_.rbegin(); it != rebuilt_.rend(); ++it) (*it)->Undo();
        Finish();
        return Fail(reason);
    }

    bool placed(const std::string& name) const { return placed_.count(name) > 0; }

private:
    const DropRules& rules_;
    std::vector<std::string>& folders_;
    const std::string root_;
    std::vector<std::unique_ptr<FolderRebuild>> rebuilt_;
    std::vector<LooseFile> loose_;
    std::set<std::string> placed_;
};

Failure Placement::PlaceLoose(const std::string& staged, const std::string& name) {
    LooseFile f{staged, root_ + "/" + name, {}};
    // A loose file of the archive never takes the place of a mod folder.
    if (IsRealFolder(f.target)) return PutBack(name, kNameClash, "a folder of that name exists");
    if (Exists(f.target)) {
        f.aside_container = MakeContainer(root_, kAsidePrefix);
        const std::string aside = f.aside_container + "/" + name;
        if (f.aside_container.empty() || rename(f.target.c_str(), aside.c_str()) != 0)
            return PutBack(name, kWriteFailed, std::strerror(errno));
    }
    if (rename(f.staged.c_str(), f.target.c_str()) != 0) {
        const int error = errno;
        if (!f.aside_container.empty()) rename((f.aside_container + "/" + name).c_str(), f.target.c_str());
        RemoveTree(f.aside_container);
        return PutBack(name, kWriteFailed, std::strerror(error));
    }
    loose_.push_back(std::move(f));
    return {};
}

Failure Placement::PlaceFolder(const std::string& staged, const std::string& name) {
    auto rebuild = std::make_unique<FolderRebuild>();
    std::string error;
    if (!rebuild->Prepare(name, staged, rules_.For(name), /*prune=*/false, error)) {
        rebuild->Finish();
        const Reason refusal = rebuild->refusal();
        return PutBack(name, refusal != Reason::none ? refusal : kWriteFailed, error);
    }
    if (!rebuild->Commit(error)) {
        rebuild->Finish();
        return PutBack(name, kWriteFailed, error);
    }
    rebuilt_.push_back(std::move(rebuild));
    placed_.insert(name);
    folders_.push_back(name);
    return {};
}

// The update's old folders that the new version no longer has: only the
// old version's own files go (the folder too, when nothing else is left).
Failure Placement::PrunePrevious(const std::string& name) {
    if (placed(name) || !IsPlainFolderName(name)) return {};
    const std::string engine_root = PlaceRoot(ModPlace::Engine);
    const bool there = IsRealFolder(root_ + "/" + name) || (!engine_root.empty() && IsRealFolder(engine_root + "/" + name));
    if (!there) return {};
    auto rebuild = std::make_unique<FolderRebuild>();
    std::string error;
    if (!rebuild->Prepare(name, {}, rules_.For(name), /*prune=*/true, error)) {
        rebuild->Finish();
        return PutBack(name, rebuild->refusal() == Reason::game_running ? Reason::game_running : kWriteFailed, error);
    }
    // A folder about to go leaves the entry's record first: a recorded
    // folder is always there.
    if (rebuild->empties()) {
        std::vector<std::string> recorded = InstalledFoldersOf(rules_.id());
        if (std::erase(recorded, name) > 0) RecordInstalledFolders(rules_.id(), recorded);
    }
    if (!rebuild->Commit(error)) {
        rebuild->Finish();
        return PutBack(name, kWriteFailed, error);
    }
    rebuilt_.push_back(std::move(rebuild));
    return {};
}

// Moves every top-level item of the staging folder into place, merging each
// mod folder into the one already there (in available_addons, or in the
// engine's mod folder while it is enabled). Each folder is rebuilt beside
// the old one and swapped in with two renames; a failure part-way puts back
// everything swapped so far. Then the folders only the previous
// installation of the entry used lose its files. All under the move lock.
Failure PlaceFolders(const std::string& staging, const DropRules& rules, std::vector<std::string>& folders) {
    std::vector<std::string> names;
    {
        std::error_code ec;
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec) {
            std::printf("Could not read folder %s\n", staging.c_str());
            return Fail(kWriteFailed);
        }
    }
    std::sort(names.begin(), names.end());  // one order on every file system
    Placement placement(rules, folders);
    for (const std::string& name : names) {
        const std::string staged = staging + "/" + name;
        const Failure f = IsRealFolder(staged) ? placement.PlaceFolder(staged, name) : placement.PlaceLoose(staged, name);
        if (f) return f;
    }
    for (const std::string& name : rules.PreviousFolders())
        if (Failure f = placement.PrunePrevious(name)) return f;
    placement.Finish();
    return {};
}

}  // namespace

Failure PlaceAndRecord(const std::string& staging, const std::string& entry_id,
                       const std::vector<std::string>& archives, WrittenFiles written,
                       std::vector<std::string>& folders) {
    const auto lock = LockModFolders();
    // Read before anything is recorded for this installation.
    const DropRules rules(entry_id);
    InstallManifest manifest{entry_id, archives, {}};
    for (auto& [key, file] : written) manifest.files.push_back(std::move(file));
    const std::optional<InstallManifest> previous = entry_id.empty() ? std::nullopt : ReadManifest(entry_id);
    if (!entry_id.empty()) {
        // Until every folder is swapped the disk holds either version:
        // the record holds both, so whichever a kill leaves, the next
        // installation knows all of its files for the entry's own.
        InstallManifest both = manifest;
        if (previous) both.files.insert(both.files.end(), previous->files.begin(), previous->files.end());
        WriteManifest(both);
    }
    if (!staging.empty()) {
        const Failure placed = PlaceFolders(staging, rules, folders);
        RemoveTree(staging);
        if (placed) {
            folders.clear();
            // Everything was put back: so is the record.
            if (previous)
                WriteManifest(*previous);
            else if (!entry_id.empty())
                RemoveManifest(entry_id);
            return placed;
        }
    }
    if (!entry_id.empty()) WriteManifest(manifest);
    return {};
}

}  // namespace archive_install
