#include "mods/mod_moves.h"

#include "core/game_paths.h"
#include "core/running_engine.h"
#include "mods/game_folder_lock.h"
#include "mods/mod_folders.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One move (or removal) at a time: the journal has room for one, and a
// conflict check must not see a folder half-way between two places (an
// update disables its old version on the download's worker, whatever job
// the player has started meanwhile).
std::mutex move_mutex;

// Names come from folder listings; anything that is not one plain folder name
// ("", ".", "..", a path) would move the wrong folder. A line break would not
// survive the journal.
}  // namespace

bool IsPlainModName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\\n\r") == std::string::npos;
}

namespace {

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
bool JournalledMove(const fs::path& source_rel, const fs::path& destination_rel, ModPlace from, ModPlace to,
                    const MoveOptions& options) {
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

    const auto before_file = [&options](const std::string& file) {
        return !options.before_copying_file || options.before_copying_file(fs::path(file));
    };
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
                ModPlace to, const MoveOptions& options) {
    // Another launcher manages this folder's mods, or the running engine is
    // using its mod folder: nothing moves.
    if (ModsManagedElsewhere() || GameRunning()) return false;
    std::lock_guard lock(move_mutex);
    std::error_code ec;
    if (!fs::exists(source, ec)) return false;
    fs::create_directories(destination_parent, ec);
    if (ec) return false;
    if (options.always_copy) return JournalledMove(source, destination, from, to, options);
    fs::rename(source, destination, ec);
    if (!ec) return true;
    if (ec == std::errc::cross_device_link) return JournalledMove(source, destination, from, to, options);
    return false;
}

}  // namespace

bool EnableMod(const std::string& name, const MoveOptions& options) {
    const std::string dir = ToFsPath(mod_dir);
    if (dir.empty() || !IsPlainModName(name)) return false;
    return MoveFolder(fs::path(kAvailableAddonsDir) / name, dir, fs::path(dir + "/" + name), ModPlace::Addons,
                      ModPlace::Engine, options);
}

bool DisableMod(const std::string& name, const MoveOptions& options) {
    const std::string dir = ToFsPath(mod_dir);
    if (dir.empty() || !IsPlainModName(name)) return false;
    return MoveFolder(fs::path(dir + "/" + name), kAvailableAddonsDir, fs::path(kAvailableAddonsDir) / name,
                      ModPlace::Engine, ModPlace::Addons, options);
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
    const fs::path mods = ToFsPath(mod_dir).empty() ? fs::path() : AbsoluteFolder(ToFsPath(mod_dir), abs_ec);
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
        !IsPlainModName(name) || !between_our_folders || !helpers_ours) {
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

std::unique_lock<std::mutex> LockModFolders() { return std::unique_lock<std::mutex>(move_mutex); }
