#include "mods/installed_mods.h"

#include "core/tasks.h"

#include "core/game_paths.h"
#include "mods/game_folder_lock.h"
#include "mods/manifest.h"
#include "mods/mod_folders.h"
#include "mods/registry.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "core/running_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

std::vector<InstalledMod> installed_mods;
ConflictMap pending_conflicts;
std::string pending_mod;
bool conflict_pending = false;
bool mod_move_recovery_running = false;

// -----------------------------------------------------------------------------
// [SECTION] Listing
// -----------------------------------------------------------------------------
namespace {

// The engine mod folder as the file system sees it; empty when fsgame.ltx
// named none.
std::string ModDirFs() { return ToFsPath(mod_dir); }

void AppendFolders(const fs::path& where, bool enabled, std::vector<InstalledMod>& out) {
    std::error_code ec;
    if (!fs::is_directory(where, ec)) return;
    // A folder that goes away or turns unreadable half-way contributes what
    // was read before: never an exception on the frame thread.
    std::vector<InstalledMod> found;
    fs::directory_iterator it(where, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        // Dot-named folders are staging and removal folders in flight.
        if (it->path().filename().string().rfind('.', 0) == 0) continue;
        found.push_back(InstalledMod{it->path(), it->path().filename().string(), enabled});
    }
    out.insert(out.end(), found.begin(), found.end());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run from pos as the engine's launcher reads it: a 32-bit signed
// accumulator that wraps on overflow.
int32_t ReadNumber(const std::string& s, size_t& pos) {
    uint32_t value = 0;
    while (pos < s.size() && IsDigit(s[pos])) value = value * 10u + static_cast<uint32_t>(s[pos++] - '0');
    return static_cast<int32_t>(value);
}

}  // namespace

bool NaturalLess(const InstalledMod& a, const InstalledMod& b) {
    const std::string& x = a.name;
    const std::string& y = b.name;
    size_t i = 0, j = 0;
    for (;;) {
        if (i >= x.size() || j >= y.size()) return x.size() < y.size();
        if (IsDigit(x[i]) && IsDigit(y[j])) {
            const int32_t n = ReadNumber(x, i);
            const int32_t m = ReadNumber(y, j);
            if (n != m) return n < m;
            continue;
        }
        const auto cx = static_cast<signed char>(x[i]);
        const auto cy = static_cast<signed char>(y[j]);
        if (cx != cy) return cx < cy;
        ++i;
        ++j;
    }
}

std::vector<InstalledMod> ListInstalledMods() {
    std::vector<InstalledMod> mods;
    AppendFolders(kAvailableAddonsDir, false, mods);
    const std::string dir = ModDirFs();
    if (!dir.empty()) AppendFolders(dir, true, mods);
    // NaturalLess is not a strict weak order ("1a", "01" and "1b": the first
    // two tie, the last two tie, yet "1a" < "1b"), and std::sort may then run
    // past the array. A merge sort stays inside it whatever the comparator says.
    std::stable_sort(mods.begin(), mods.end(), NaturalLess);
    return mods;
}

// -----------------------------------------------------------------------------
// [SECTION] Hand-over between a worker and the frame thread
// -----------------------------------------------------------------------------
namespace {

bool FoundInAddons(const InstalledMod& mod) { return mod.path.parent_path() == fs::path(kAvailableAddonsDir); }

// Replaces installed_mods with fresh, keeping every box whose state the user
// set and the disk does not show yet (ticked with a conflict pending, or a
// move that failed). The box is matched by the folder it was found in.
void SwapIn(std::vector<InstalledMod> fresh) {
    std::vector<std::pair<fs::path, bool>> unsettled;
    for (const InstalledMod& old : installed_mods)
        if (old.enabled == FoundInAddons(old)) unsettled.emplace_back(old.path, old.enabled);
    for (InstalledMod& mod : fresh)
        for (const auto& [path, enabled] : unsettled)
            if (mod.path == path) mod.enabled = enabled;
    installed_mods = std::move(fresh);
}

}  // namespace

void RefreshInstalledMods() {
    std::vector<InstalledMod> fresh = ListInstalledMods();
    if (Tasks::OnFrameThread()) {
        SwapIn(std::move(fresh));
        return;
    }
    // The frame swaps it in at its start, like every other worker result.
    Tasks::PostToFrame([fresh = std::move(fresh)]() mutable { SwapIn(std::move(fresh)); });
}

// -----------------------------------------------------------------------------
// [SECTION] Files and conflicts
// -----------------------------------------------------------------------------
namespace {

std::string ErrnoText(const std::string& where, int err) { return where + ": " + std::strerror(err); }

// One readdir pass per folder, opened relative to its parent: no path is
// resolved twice and no stat is made for entries whose type the directory
// itself tells. Links to folders are not followed (the entry could lead out
// of the mod or into a loop); a link to a regular file counts as that file.
// `path` holds the relative path of the folder being read ('/' after each
// component) and is handed to on_file with the file's name appended, so a
// file costs no allocation of its own.
template <class OnFile>
void WalkFolder(int fd, const std::string& shown, std::string& path, OnFile& on_file, std::string& error) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        error = ErrnoText(shown + path, errno);
        ::close(fd);
        return;
    }
    const size_t folder_length = path.size();
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) error = ErrnoText(shown + path, errno);
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        path.resize(folder_length);
        path += name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                error = ErrnoText(shown + path, errno);
                break;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_LNK) {
            struct stat st {};
            // A dangling link is no file; nothing to compare.
            if (fstatat(dirfd(dir), name, &st, 0) == 0 && S_ISREG(st.st_mode)) type = DT_REG;
        }
        if (type == DT_REG) {
            on_file(path);
        } else if (type == DT_DIR) {
            const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                error = ErrnoText(shown + path, errno);
                break;
            }
            path += '/';
            WalkFolder(child, shown, path, on_file, error);
            if (!error.empty()) break;
        }
    }
    path.resize(folder_length);
    closedir(dir);
}

// Calls on_file with the relative path of every regular file below the
// folder. A folder that is not there (or is no folder) holds no files; any
// other failure anywhere in the tree is an error (returned), never a shorter
// walk that looks whole.
template <class OnFile>
std::string WalkModFiles(const fs::path& folder, OnFile on_file) {
    std::string error;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) error = ErrnoText(folder.string(), errno);
        return error;
    }
    std::string path;
    WalkFolder(fd, folder.string() + "/", path, on_file, error);
    return error;
}

// Wine folds ASCII letters only; other bytes (UTF-8 names) stay as they are.
void FoldCaseInto(const std::string& path, std::string& folded) {
    folded.assign(path);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The enabled mods as the disk shows them now (not installed_mods, whose
// boxes the player may have changed); an engine mod folder that exists but
// cannot be listed is an error, as the mods in it are then unknown.
bool ListEnabledMods(std::vector<InstalledMod>& enabled, std::string& error) {
    const std::string dir = ModDirFs();
    if (dir.empty()) return true;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory) error = ErrnoText(dir, ec.value());
        return error.empty();
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.rfind('.', 0) == 0) continue;
        enabled.push_back(InstalledMod{it->path(), name, true});
    }
    if (ec) {
        error = ErrnoText(dir, ec.value());
        return false;
    }
    std::stable_sort(enabled.begin(), enabled.end(), NaturalLess);
    return true;
}

}  // namespace

std::unordered_set<std::string> ListModFiles(const fs::path& folder) {
    std::unordered_set<std::string> files;
    if (!WalkModFiles(folder, [&](const std::string& file) { files.insert(file); }).empty()) return {};
    return files;
}

namespace {
// One move (or removal) at a time: the journal has room for one, and a
// conflict check must not see a folder half-way between two places (an
// update disables its old version on the download's worker, whatever job
// the player has started meanwhile).
std::mutex move_mutex;
}  // namespace

std::unique_lock<std::mutex> LockModFolders() { return std::unique_lock<std::mutex>(move_mutex); }

ConflictCheck FindConflicts(const std::string& name) {
    std::lock_guard lock(move_mutex);
    ConflictCheck check;
    std::vector<std::string> candidate;
    check.error = WalkModFiles(fs::path(kAvailableAddonsDir) / name,
                               [&](const std::string& file) { candidate.push_back(file); });
    if (!check.ok() || candidate.empty()) return check;

    std::vector<InstalledMod> enabled;
    if (!ListEnabledMods(enabled, check.error)) return check;

    // Folded spelling -> the candidate's own; the first of two spellings wins.
    std::unordered_map<std::string, const std::string*> wanted;
    wanted.reserve(candidate.size() * 2);
    std::string folded;
    for (const std::string& file : candidate) {
        FoldCaseInto(file, folded);
        wanted.emplace(folded, &file);
    }

    // Each enabled mod is walked and matched on its own thread: the walks
    // wait on the file system far more than they compute.
    struct Found {
        std::vector<SharedFile> shared;
        std::string error;
    };
    std::vector<Found> found(enabled.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::string key;
        for (size_t i = next++; i < enabled.size(); i = next++) {
            std::vector<SharedFile>& shared = found[i].shared;
            found[i].error = WalkModFiles(enabled[i].path, [&](const std::string& file) {
                FoldCaseInto(file, key);
                auto hit = wanted.find(key);
                if (hit != wanted.end()) shared.push_back(SharedFile{*hit->second, file});
            });
            if (!found[i].error.empty()) shared.clear();
        }
    };
    const size_t threads = std::min<size_t>(enabled.size(), std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    // A helper thread that cannot be had leaves its share to the others (the
    // shared index hands out every mod once, whoever takes it).
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : pool) t.join();

    for (size_t i = 0; i < enabled.size(); ++i) {
        if (!found[i].error.empty()) {
            check.error = std::move(found[i].error);
            check.conflicts.clear();
            return check;
        }
        if (found[i].shared.empty()) continue;
        std::vector<SharedFile>& list = check.conflicts[enabled[i].name];
        list.insert(list.end(), found[i].shared.begin(), found[i].shared.end());
    }
    for (auto& [mod, files] : check.conflicts)
        std::sort(files.begin(), files.end(), [](const SharedFile& a, const SharedFile& b) {
            return a.path != b.path ? a.path < b.path : a.other_path < b.other_path;
        });
    return check;
}

// -----------------------------------------------------------------------------
// [SECTION] Moves
// -----------------------------------------------------------------------------
namespace {

std::atomic<bool> force_copy_moves{false};
std::function<bool(const fs::path&)> copy_hook;  // guarded by move_mutex

// Names come from folder listings; anything that is not one plain folder name
// ("", ".", "..", a path) would move the wrong folder. A line break would not
// survive the journal.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\\n\r") == std::string::npos;
}

// Where earlier versions of the launcher put a move's copy and its source:
// beside the folders themselves, named after the mod.
fs::path Beside(const fs::path& folder, const char* prefix) {
    return folder.parent_path() / (prefix + folder.filename().string());
}
constexpr const char* kOldCopyPrefix = ".velmora-move-";
constexpr const char* kOldMovedPrefix = ".velmora-moved-";

void SyncFileSystemOf(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    ::close(fd);
}

// The journal: source, destination, the copy's path and where the source
// goes once the copy is in place, one absolute path a line.
struct MoveJournal {
    fs::path source, destination, copy, moved;
};

bool WriteJournal(const MoveJournal& j) {
    std::error_code ec;
    fs::create_directories(fs::path(kMoveJournalPath).parent_path(), ec);
    const ReplaceResult written =
        ReplaceFileContents(kMoveJournalPath, j.source.string() + "\n" + j.destination.string() + "\n" +
                                                  j.copy.string() + "\n" + j.moved.string() + "\n");
    if (!written.ok) std::fprintf(stderr, "mod move not started, journal not written: %s\n", written.error.c_str());
    return written.ok;
}

void ClearJournal() {
    std::error_code ec;
    fs::remove(kMoveJournalPath, ec);
}

fs::path AbsoluteFolder(const fs::path& path, std::error_code& ec) {
    fs::path normal = fs::absolute(path, ec).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// Another file system. Until the copy is renamed into place the source is
// untouched; after it the destination is whole. The journal tells the next
// start which of the two a crash interrupted. The copy is made in the
// destination's work folder, the source set aside in its own: neither is
// ever inside the engine's mod folder where that can be helped.
bool JournalledMove(const fs::path& source_rel, const fs::path& destination_rel, ModPlace from, ModPlace to) {
    std::error_code ec;
    // A journal the last start could not settle is the only record of where
    // that mod's halves are: no new move may write over it.
    if (fs::exists(kMoveJournalPath, ec)) {
        std::fprintf(stderr, "mod move refused: an earlier move is not settled yet (%s)\n", kMoveJournalPath);
        return false;
    }
    MoveJournal j;
    j.source = fs::absolute(source_rel, ec);
    j.destination = fs::absolute(destination_rel, ec);
    if (ec) return false;
    if (fs::exists(fs::symlink_status(j.destination, ec))) return false;  // as rename onto a taken name
    const std::string name = j.destination.filename().string();
    const std::string copy_container = MakeContainer(WorkFolderFor(to), kCopyPrefix);
    if (copy_container.empty()) return false;
    const std::string aside_container = MakeContainer(WorkFolderFor(from), kAsidePrefix);
    if (aside_container.empty()) {
        RemoveTree(copy_container);
        return false;
    }
    j.copy = fs::absolute(fs::path(copy_container) / name, ec);
    j.moved = fs::absolute(fs::path(aside_container) / name, ec);
    auto give_up = [&] {
        RemoveTree(copy_container);
        RemoveTree(aside_container);
        ClearJournal();
        return false;
    };
    if (ec || !WriteJournal(j)) return give_up();

    const auto before_file = [](const std::string& file) { return !copy_hook || copy_hook(fs::path(file)); };
    if (!CopyTree(j.source.string(), j.copy.string(), before_file)) return give_up();
    SyncFileSystemOf(j.copy);  // the files are on disk before their folder takes its name
    fs::rename(j.copy, j.destination, ec);
    if (ec) return give_up();
    SyncFileSystemOf(j.destination.parent_path());

    // The source leaves the list in one step, then goes at leisure.
    fs::rename(j.source, j.moved, ec);
    if (ec) RemoveTree(j.source.string());
    DiscardContainer(aside_container);
    RemoveTree(copy_container);
    // The mod is whole at its new place even when leftovers of the source
    // could not be removed (the next start's recovery takes them).
    ClearJournal();
    return true;
}

bool MoveFolder(const fs::path& source, const fs::path& destination_parent, const fs::path& destination, ModPlace from,
                ModPlace to) {
    // Another launcher manages this folder's mods, or the running engine is
    // using its mod folder: nothing moves.
    if (ModsManagedElsewhere() || GameRunning()) return false;
    std::lock_guard lock(move_mutex);
    std::error_code ec;
    if (!fs::exists(source, ec)) return false;
    fs::create_directories(destination_parent, ec);
    if (ec) return false;
    if (force_copy_moves.load()) return JournalledMove(source, destination, from, to);
    fs::rename(source, destination, ec);
    if (!ec) return true;
    if (ec == std::errc::cross_device_link) return JournalledMove(source, destination, from, to);
    return false;
}

}  // namespace

bool EnableMod(const std::string& name) {
    const std::string dir = ModDirFs();
    if (dir.empty() || !IsPlainName(name)) return false;
    return MoveFolder(fs::path(kAvailableAddonsDir) / name, dir, fs::path(dir + "/" + name), ModPlace::Addons,
                      ModPlace::Engine);
}

bool DisableMod(const std::string& name) {
    const std::string dir = ModDirFs();
    if (dir.empty() || !IsPlainName(name)) return false;
    return MoveFolder(fs::path(dir + "/" + name), kAvailableAddonsDir, fs::path(kAvailableAddonsDir) / name,
                      ModPlace::Engine, ModPlace::Addons);
}

bool RecoverInterruptedModMove() {
    std::lock_guard lock(move_mutex);
    std::ifstream in(kMoveJournalPath, std::ios::binary);
    if (!in) return true;
    std::string lines[4];
    for (std::string& line : lines) std::getline(in, line);
    in.close();
    MoveJournal j{lines[0], lines[1], lines[2], lines[3]};
    const bool old_journal = lines[2].empty() && lines[3].empty();
    if (old_journal) {
        // Written by an earlier version: the copy and the source's aside
        // sat beside the folders.
        j.copy = Beside(j.destination, kOldCopyPrefix);
        j.moved = Beside(j.source, kOldMovedPrefix);
    }
    // The journal decides what is deleted: only a journal of the shape this
    // launcher writes (two absolute folders of one plain name, one in
    // available_addons and one in the engine's mod folder, the copy and the
    // aside in containers of the work folders) is acted on.
    const std::string name = j.destination.filename().string();
    std::error_code abs_ec;
    const fs::path addons = AbsoluteFolder(kAvailableAddonsDir, abs_ec);
    const fs::path mods = ModDirFs().empty() ? fs::path() : AbsoluteFolder(ModDirFs(), abs_ec);
    const fs::path from = AbsoluteFolder(j.source.parent_path(), abs_ec);
    const fs::path to = AbsoluteFolder(j.destination.parent_path(), abs_ec);
    const bool between_our_folders =
        !abs_ec && !mods.empty() && ((from == addons && to == mods) || (from == mods && to == addons));
    auto in_work_container = [&](const fs::path& path, const char* prefix) {
        if (!path.is_absolute() || path.filename() != name) return false;
        const fs::path container = path.parent_path();
        if (container.filename().string().rfind(prefix, 0) != 0) return false;
        std::error_code ec;
        const fs::path work = AbsoluteFolder(container.parent_path(), ec);
        if (ec) return false;
        for (ModPlace place : {ModPlace::Addons, ModPlace::Engine})
            for (const std::string& w : {WorkFolderFor(place), PlaceRoot(place)})
                if (!w.empty() && AbsoluteFolder(w, ec) == work && !ec) return true;
        return false;
    };
    const bool helpers_ours = old_journal || (in_work_container(j.copy, kCopyPrefix) && in_work_container(j.moved, kAsidePrefix));
    if (!j.source.is_absolute() || !j.destination.is_absolute() || j.source.filename() != j.destination.filename() ||
        !IsPlainName(name) || !between_our_folders || !helpers_ours) {
        std::fprintf(stderr, "mod move journal not understood, dropped: %s\n", kMoveJournalPath);
        ClearJournal();
        return true;
    }
    std::error_code ec;
    const bool placed =
        fs::exists(fs::symlink_status(j.destination, ec)) && !fs::exists(fs::symlink_status(j.copy, ec));
    bool settled = true;
    if (placed) {
        // The copy was renamed into place: finish by removing the source.
        fs::remove_all(j.source, ec);
        settled = settled && !ec;
        fs::remove_all(j.moved, ec);
        settled = settled && !ec;
    } else {
        // Cut short before the rename: the source is whole, the copy goes.
        fs::remove_all(j.copy, ec);
        settled = settled && !ec;
        if (!fs::exists(fs::symlink_status(j.source, ec)) && fs::exists(fs::symlink_status(j.moved, ec))) {
            fs::rename(j.moved, j.source, ec);
            settled = settled && !ec;  // else the mod stays only in the hidden folder: try again next start
        }
    }
    if (!settled) {
        std::fprintf(stderr, "mod move of %s not settled, kept for the next start: %s\n", name.c_str(),
                     ec.message().c_str());
        return false;
    }
    std::fprintf(stderr, "mod move of %s interrupted earlier: %s\n", name.c_str(),
                 placed ? "completed" : "rolled back");
    ClearJournal();
    return true;
}

bool RecoverModFolders() {
    // An unsettled journal stays, and so do the containers it names: the
    // leftovers are settled only once the journal is.
    if (!RecoverInterruptedModMove()) return false;
    std::lock_guard lock(move_mutex);
    return RecoverModFolderLeftovers();
}

// -----------------------------------------------------------------------------
// [SECTION] Uninstall
// -----------------------------------------------------------------------------
namespace {
UninstallResult Refused(std::string why) {
    UninstallResult result;
    result.error = std::move(why);
    return result;
}
}  // namespace

UninstallResult UninstallMod(const std::string& name) {
    if (!IsPlainName(name)) return Refused("not a mod folder name");
    if (ModsManagedElsewhere()) return Refused(kManagedElsewhereReason);
    std::lock_guard lock(move_mutex);
    std::error_code ec;
    const std::string dir = ModDirFs();
    if (!dir.empty() && fs::exists(fs::symlink_status(fs::path(dir + "/" + name), ec)))
        return Refused("the mod is enabled; disable it first");
    const fs::path folder = fs::path(kAvailableAddonsDir) / name;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return Refused("no such mod folder");

    // The entries whose installations put files in this folder.
    std::vector<InstallManifest> owners;
    RecordsByPath recorded;
    for (InstallManifest& m : ReadAllManifests()) {
        bool owns = false;
        for (const ManifestFile& f : m.files) {
            if (TopFolderOf(f.path) != name) continue;
            owns = true;
            recorded.emplace(FoldCase(f.path), f);
        }
        if (owns) owners.push_back(std::move(m));
    }

    UninstallResult result;
    result.ok = true;
    if (owners.empty()) {
        // Installed before manifests were kept (or by hand): nothing says
        // which files are whose, so the folder goes whole, out of the list
        // in one step; a removal cut short leaves only a trash container.
        // The registry forgets first: a kill never leaves an entry recorded
        // whose folder is gone.
        const std::string trash = MakeContainer(kAvailableAddonsDir, kTrashPrefix);
        if (trash.empty()) return Refused(std::strerror(errno));
        result.forgotten = EntriesWithFolder(name);
        ForgetInstalledFolder(name);
        fs::rename(folder, fs::path(trash) / name, ec);
        if (ec) {
            RemoveTree(trash);
            return Refused(ec.message());
        }
        if (!RemoveTree(trash))
            std::fprintf(stderr, "mod %s uninstalled, leftovers not removed\n", name.c_str());
        return result;
    }

    // An entry with files elsewhere keeps them and stays recorded; the others
    // are forgotten before their files go (see above), their manifests after
    // (a kill between leaves a manifest of files that are gone, which no
    // later change takes for anything).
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
    result.forgotten = forgotten;

    // Only the entries' own files go, and only as they installed them: a
    // file the player added or changed stays, and so does its folder.
    FolderRebuild rebuild;
    std::string error;
    const auto drop = [&](const std::string& relative, const std::string& full) {
        return MatchesAnyRecord(recorded, FoldCase(name + "/" + relative), full);
    };
    if (!rebuild.Prepare(name, {}, drop, /*prune=*/true, error) || !rebuild.Commit(error)) {
        rebuild.Finish();
        return Refused(error);
    }
    rebuild.Finish();
    if (!rebuild.empties()) {
        WalkModFiles(folder, [&](const std::string&) { ++result.kept_files; });
        // Empty folders the player made count as kept too.
        if (result.kept_files == 0) result.kept_files = 1;
    }
    for (InstallManifest& m : owners) {
        std::erase_if(m.files, [&](const ManifestFile& f) { return TopFolderOf(f.path) == name; });
        if (m.files.empty())
            RemoveManifest(m.id);
        else
            WriteManifest(m);
    }
    if (rebuild.empties()) {
        for (const std::string& id : EntriesWithFolder(name)) result.forgotten.push_back(id);
        ForgetInstalledFolder(name);
    }
    return result;
}

void ResetInstalledModsForTesting() {
    installed_mods.clear();
    pending_conflicts.clear();
    pending_mod.clear();
    conflict_pending = false;
    force_copy_moves.store(false);
    std::lock_guard lock(move_mutex);
    copy_hook = nullptr;
}

void ForceCopyMovesForTesting(bool on) { force_copy_moves.store(on); }

void SetMoveCopyHookForTesting(std::function<bool(const fs::path& file)> hook) {
    std::lock_guard lock(move_mutex);
    copy_hook = std::move(hook);
}
