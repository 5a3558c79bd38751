// Index of this file
// [SECTION] Places and work folders
// [SECTION] Copying and merging
// [SECTION] Recovery of leftovers
#include "mods/mod_folders.h"

#include "core/game_paths.h"
#include "core/running_engine.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

// -----------------------------------------------------------------------------
// [SECTION] Places and work folders
// -----------------------------------------------------------------------------
namespace {

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string PlaceRoot(ModPlace place) {
    if (place == ModPlace::Addons) return kAvailableAddonsDir;
    return WithoutTrailingSlash(ToFsPath(mod_dir));
}

std::string WorkFolderFor(ModPlace place) {
    const std::string root = PlaceRoot(place);
    if (root.empty() || place == ModPlace::Addons) return root;
    // The launcher's own folder keeps the engine's mod folder free of
    // anything the engine could take for a mod; it only works when a rename
    // from there into the mod folder stays on one file system. A mod folder
    // not made yet will be made on the file system of its nearest parent.
    std::error_code ec;
    fs::create_directories(kModsWorkFolder, ec);
    fs::path existing = fs::absolute(root, ec);
    while (!ec && !Exists(existing.string()) && existing.has_parent_path() && existing != existing.parent_path())
        existing = existing.parent_path();
    if (!ec && SameFileSystem(kModsWorkFolder, existing.string())) return kModsWorkFolder;
    return root;
}

std::string MakeContainer(const std::string& work, const char* prefix) {
    std::error_code ec;
    fs::create_directories(work, ec);
    std::string templ = work + "/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

bool RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool DiscardContainer(const std::string& container) {
    // "<work>/<prefix>XXXXXX" becomes "<work>/<trash prefix>XXXXXX".
    const size_t cut = container.rfind('/') + 1;
    const std::string trash = container.substr(0, cut) + kTrashPrefix + container.substr(container.size() - 6);
    return RemoveTree(rename(container.c_str(), trash.c_str()) == 0 ? trash : container);
}

// -----------------------------------------------------------------------------
// [SECTION] Copying and merging
// -----------------------------------------------------------------------------
bool CopyTree(const std::string& source_text, const std::string& target_text,
              const std::function<bool(const std::string& file)>& before_file) {
    const fs::path source(source_text), target(target_text);
    std::error_code ec;
    if (!fs::create_directory(target, source, ec) || ec) return false;
    fs::recursive_directory_iterator it(source, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path to = target / it->path().lexically_relative(source);
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return false;
        if (fs::is_directory(st)) {
            fs::create_directory(to, it->path(), ec);
        } else if (fs::is_regular_file(st)) {
            if (before_file && !before_file(it->path().string())) return false;
            fs::copy_file(it->path(), to, ec);
        } else if (fs::is_symlink(st)) {
            fs::copy_symlink(it->path(), to, ec);
        } else {
            return false;
        }
        if (ec) return false;
    }
    return !ec;
}

std::string FoldCase(std::string path) {
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
}

namespace {

struct BuildItem {
    std::string spelled;  // as the build spells it, relative
    bool folder = false;
};

// Folded relative path -> what the build holds there.
bool IndexBuild(const std::string& build, std::unordered_map<std::string, BuildItem>& index, std::string& error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(build, ec), end;
    if (ec) {
        error = build + ": " + ec.message();
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            error = build + ": " + ec.message();
            return false;
        }
        const std::string rel = it->path().lexically_relative(build).generic_string();
        std::error_code type_ec;
        const bool folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
        index.emplace(FoldCase(rel), BuildItem{rel, folder});
    }
    return true;
}

bool LinkOrCopy(const std::string& from, const std::string& to, std::string& error) {
    if (link(from.c_str(), to.c_str()) == 0) return true;
    const int link_error = errno;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) {
        error = from + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::copy_symlink(from, to, ec);
        if (ec) error = to + ": " + ec.message();
        return !ec;
    }
    // File systems without hard links (some FUSE and network ones) get a copy.
    if (S_ISREG(st.st_mode) && (link_error == EPERM || link_error == EXDEV || link_error == EMLINK ||
                                link_error == ENOTSUP || link_error == ENOSYS)) {
        std::error_code ec;
        fs::copy_file(from, to, ec);
        if (ec) error = to + ": " + ec.message();
        return !ec;
    }
    error = to + ": " + std::strerror(link_error);
    return false;
}

}  // namespace

bool MergeKeptItems(const std::string& existing, const std::string& build,
                    const DropItemFn& drop, std::string& error, Reason* clash) {
    std::unordered_map<std::string, BuildItem> index;
    if (!IndexBuild(build, index, error)) return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(existing, ec), end;
    if (ec) {
        error = existing + ": " + ec.message();
        return false;
    }
    // A folder that cannot be read must fail the merge: its files would
    // otherwise be left out of the new folder without a word.
    for (; it != end; it.increment(ec)) {
        if (ec) {
            error = existing + ": " + ec.message();
            return false;
        }
        const std::string rel = it->path().lexically_relative(existing).generic_string();
        const std::string folded = FoldCase(rel);
        std::error_code type_ec;
        const fs::file_type type = it->symlink_status(type_ec).type();
        if (type_ec) {
            error = it->path().string() + ": " + type_ec.message();
            return false;
        }
        const bool folder = type == fs::file_type::directory;
        if (auto hit = index.find(folded); hit != index.end()) {
            if (hit->second.folder != folder) {
                error = "a file and a folder on one path: " + rel;
                if (clash) *clash = Reason::conflicting_names;
                return false;
            }
            continue;  // the build's own item (a new file replaces the old)
        }
        if (!folder && drop && drop(rel, it->path().string())) continue;
        // The parent is in the index (the walk is top-down); keep its spelling.
        const size_t cut = rel.find_last_of('/');
        std::string spelled = rel;
        if (cut != std::string::npos) {
            auto parent = index.find(folded.substr(0, cut));
            if (parent == index.end()) {
                error = "no parent for " + rel;
                return false;
            }
            spelled = parent->second.spelled + rel.substr(cut);
        }
        const std::string to = build + "/" + spelled;
        if (folder) {
            if (mkdir(to.c_str(), 0777) != 0 && errno != EEXIST) {
                error = to + ": " + std::strerror(errno);
                return false;
            }
        } else if (!LinkOrCopy(it->path().string(), to, error)) {
            return false;
        }
        index.emplace(folded, BuildItem{spelled, folder});
    }
    return true;
}

void RemoveEmptyFolders(const std::string& root) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) folders.push_back(it->path());
    }
    // Deepest first, so a folder that held only empty folders goes too.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) rmdir(f->c_str());
}

// -----------------------------------------------------------------------------
// [SECTION] Recovery of leftovers
// -----------------------------------------------------------------------------
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The mod of that name is somewhere: in either place.
bool ModPresent(const std::string& name) {
    for (ModPlace place : {ModPlace::Addons, ModPlace::Engine}) {
        const std::string root = PlaceRoot(place);
        if (!root.empty() && Exists(root + "/" + name)) return true;
    }
    return false;
}

// An aside container holds the old state of folders under their own names:
// each goes back when its mod is nowhere, else it is a leftover.
bool SettleAside(const std::string& container, const std::string& root) {
    bool settled = true;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(container, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return false;
    for (const std::string& name : names) {
        const std::string held = container + "/" + name;
        if (!ModPresent(name) && !root.empty()) {
            if (rename(held.c_str(), (root + "/" + name).c_str()) != 0) {
                std::fprintf(stderr, "mod folder %s not put back from %s: %s\n", name.c_str(), container.c_str(),
                             std::strerror(errno));
                settled = false;
                continue;
            }
            std::fprintf(stderr, "mod folder %s put back after an interrupted change\n", name.c_str());
        }
    }
    return settled && RemoveTree(container);
}

bool SettleFolder(const std::string& work, const std::string& root) {
    bool settled = true;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    for (const std::string& name : names) {
        const std::string path = work + "/" + name;
        if (!IsFolder(path)) continue;
        if (StartsWith(name, kBuildPrefix) || StartsWith(name, kCopyPrefix) || StartsWith(name, kTrashPrefix)) {
            // Half-built, half-copied or being removed: never a mod's only copy.
            settled = RemoveTree(path) && settled;
        } else if (StartsWith(name, kAsidePrefix)) {
            settled = SettleAside(path, root) && settled;
        } else if (StartsWith(name, ".install-") || StartsWith(name, ".velmora-removing-") ||
                   StartsWith(name, ".velmora-move-")) {
            // Left by earlier versions of the launcher, which named the
            // folder itself: an installation's staging, an uninstall's
            // removal and a move's partial copy (a move's journal, settled
            // before this, has dealt with a copy that was complete).
            settled = RemoveTree(path) && settled;
        } else if (StartsWith(name, ".velmora-moved-")) {
            // The source of an earlier version's move whose copy was in place.
            const std::string mod = name.substr(std::strlen(".velmora-moved-"));
            if (mod.empty() || ModPresent(mod)) {
                settled = RemoveTree(path) && settled;
            } else if (rename(path.c_str(), (root + "/" + mod).c_str()) != 0) {
                settled = false;
            }
        } else if (StartsWith(name, ".replaced-")) {
            // An earlier version set a replaced folder aside under this name
            // without keeping its own: it cannot be put back by name, so it
            // stays for the player to look at, and is said once per start.
            std::fprintf(stderr, "an earlier installation left %s/%s; it is kept\n", work.c_str(), name.c_str());
        }
    }
    return settled;
}

}  // namespace

bool RecoverModFolderLeftovers() {
    bool settled = true;
    // The launcher's own files are written beside and renamed over; a kill
    // between leaves the temporary file. Only the launcher that manages the
    // folder writes here, and it is this one.
    for (const char* folder : {"LauncherFiles/ModsManager", "LauncherFiles/ModsManager/manifests"}) {
        std::error_code ec;
        std::vector<fs::path> temporary;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (IsReplacementTempName(it->path().filename().string())) temporary.push_back(it->path());
        for (const fs::path& file : temporary) settled = fs::remove(file, ec) && settled;
    }
    std::vector<std::pair<std::string, std::string>> seen;  // work, root
    for (ModPlace place : {ModPlace::Addons, ModPlace::Engine}) {
        const std::string root = PlaceRoot(place);
        if (root.empty()) continue;
        // Both the work folder and the place itself: the place holds the
        // containers when the work folder was on another file system.
        for (const std::string& work : {WorkFolderFor(place), root}) {
            bool done = false;
            for (const auto& [w, r] : seen) done = done || w == work;
            // The place itself may be a link to another disk: followed here.
            std::error_code type_ec;
            if (done || !fs::is_directory(work, type_ec)) continue;
            seen.emplace_back(work, root);
            settled = SettleFolder(work, root) && settled;
        }
    }
    return settled;
}

// -----------------------------------------------------------------------------
// [SECTION] Rebuilding one folder
// -----------------------------------------------------------------------------
namespace {

bool HoldsAnything(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

}  // namespace

bool FolderRebuild::Prepare(const std::string& name, const std::string& staged, const DropFn& drop, bool prune,
                            std::string& error) {
    ModPlace place = ModPlace::Addons;
    std::string existing;
    for (ModPlace p : {ModPlace::Addons, ModPlace::Engine}) {
        const std::string root = PlaceRoot(p);
        if (!root.empty() && Exists(root + "/" + name)) {
            place = p;
            existing = root + "/" + name;
            break;
        }
    }
    target_ = existing.empty() ? PlaceRoot(ModPlace::Addons) + "/" + name : existing;
    if (existing.empty()) {
        // Nothing there: the staged folder goes in as it is.
        build_ = staged;
        empty_ = staged.empty() || (prune && (RemoveEmptyFolders(staged), !HoldsAnything(staged)));
        return true;
    }
    if (!IsFolder(existing)) {
        error = "a file of that name is in the way: " + existing;
        refusal_ = Reason::conflicting_names;
        return false;
    }
    // The running engine is using its mod folder.
    if (place == ModPlace::Engine && GameRunning()) {
        error = kGameRunningReason;
        refusal_ = Reason::game_running;
        return false;
    }
    const std::string work = WorkFolderFor(place);
    build_container_ = MakeContainer(work, kBuildPrefix);
    if (build_container_.empty()) {
        error = work + ": " + std::strerror(errno);
        return false;
    }
    build_ = build_container_ + "/" + name;
    if (staged.empty()) {
        if (mkdir(build_.c_str(), 0777) != 0) {
            error = build_ + ": " + std::strerror(errno);
            return false;
        }
    } else if (rename(staged.c_str(), build_.c_str()) != 0) {
        // The mod is enabled on another file system: the new files are
        // copied there, which writing them there would have cost anyway.
        if (errno != EXDEV || !CopyTree(staged, build_)) {
            error = build_ + ": cannot be made";
            return false;
        }
    }
    if (!MergeKeptItems(existing, build_, drop, error, &refusal_)) return false;
    if (prune) RemoveEmptyFolders(build_);
    empty_ = prune && !HoldsAnything(build_);
    aside_work_ = work;
    return true;
}

bool FolderRebuild::Commit(std::string& error) {
    if (!aside_work_.empty()) {
        aside_container_ = MakeContainer(aside_work_, kAsidePrefix);
        if (aside_container_.empty()) {
            error = aside_work_ + ": " + std::strerror(errno);
            return false;
        }
        const std::string aside = aside_container_ + "/" + fs::path(target_).filename().string();
        if (rename(target_.c_str(), aside.c_str()) != 0) {
            error = target_ + ": " + std::strerror(errno);
            rmdir(aside_container_.c_str());
            aside_container_.clear();
            return false;
        }
    }
    if (!empty_ && !build_.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(target_).parent_path(), ec);
        if (rename(build_.c_str(), target_.c_str()) != 0) {
            error = target_ + ": " + std::strerror(errno);
            if (!aside_container_.empty()) {
                const std::string aside = aside_container_ + "/" + fs::path(target_).filename().string();
                rename(aside.c_str(), target_.c_str());
                rmdir(aside_container_.c_str());
                aside_container_.clear();
            }
            return false;
        }
    }
    committed_ = true;
    return true;
}

void FolderRebuild::Undo() {
    if (!committed_) return;
    committed_ = false;
    if (!empty_ && !build_.empty()) rename(target_.c_str(), build_.c_str());
    if (!aside_container_.empty()) {
        const std::string aside = aside_container_ + "/" + fs::path(target_).filename().string();
        rename(aside.c_str(), target_.c_str());
    }
}

void FolderRebuild::Finish() {
    // The aside first: a kill after it leaves only a build, which recovery
    // removes, never an old state that could be put back over the new one.
    if (!aside_container_.empty()) DiscardContainer(aside_container_);
    if (!build_container_.empty()) RemoveTree(build_container_);
    else if (empty_ && !build_.empty() && !committed_) RemoveTree(build_);
}
