#include "mods/mod_conflicts.h"

#include "core/game_paths.h"
#include "mods/installed_mods.h"
#include "mods/mod_moves.h"
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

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
    const std::string dir = ToFsPath(mod_dir);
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

ConflictCheck FindConflicts(const std::string& name) {
    const auto lock = LockModFolders();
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
