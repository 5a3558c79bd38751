// Archive installation: a mod's zip is unpacked into "available_addons".
//
// Index of this file
// [SECTION] Reasons and diagnostics
// [SECTION] Entry names
// [SECTION] Central directory
// [SECTION] First pass: the plan
// [SECTION] Second pass: writing into the staging folder
// [SECTION] Putting the folders in place
// [SECTION] Folders
// [SECTION] Entry points
//
// libarchive's seekable zip reader reads the central directory, so every
// method the mods are packed with (stored, deflate, bzip2, LZMA, xz, zstd),
// zip64 and UTF-8 names work. Every archive of a set is read twice: the first
// read takes the headers only and checks everything that can be checked
// without the data (names, types, sizes, clashes, free space); the second
// writes the files into a dot-named staging folder inside "available_addons".
// Only when every archive was written whole are the finished mod folders
// renamed into place. A failure or a cancel at any point removes the staging
// folder, so nothing half-installed is ever listed as a mod.
#include "mods/archive.h"

#include "core/game_paths.h"

#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/manifest.h"
#include "mods/mod_folders.h"
#include "mods/registry.h"
#include "platform/disk_space.h"
#include "platform/paths.h"
#include "core/running_engine.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferSize = 65536;

// -----------------------------------------------------------------------------
// [SECTION] Reasons and diagnostics
// -----------------------------------------------------------------------------
// Short texts for the player; the diagnostic line says which entry and why.
constexpr const char* kNotAZip = "not a zip archive";
constexpr const char* kDamaged = "damaged archive";
constexpr const char* kUnsafePath = "unsafe path in archive";
constexpr const char* kUnsupportedEntry = "unsupported entry in archive";
constexpr const char* kEncrypted = "encrypted archive";
constexpr const char* kNameClash = "conflicting names in archive";
constexpr const char* kDiskFull = "disk full";
constexpr const char* kCancelled = "cancelled";
constexpr const char* kWriteFailed = "cannot write the mod's files";


struct Failure {
    const char* reason = nullptr;  // null: no failure
    bool cancelled = false;
    explicit operator bool() const { return reason != nullptr; }
};

Failure Fail(const char* reason) { return Failure{reason, false}; }

bool Cancelled(const InstallOptions& options) { return options.cancel && options.cancel->load(std::memory_order_relaxed); }

Failure CancelledFailure() {
    std::printf("Installation cancelled\n");
    return Failure{kCancelled, true};
}

void SetProgress(std::atomic<int>* counter, int value) {
    if (counter) counter->store(value);
}


// -----------------------------------------------------------------------------
// [SECTION] Entry names
// -----------------------------------------------------------------------------

// The name as stored: UTF-8 when the archive says so (the file system takes
// UTF-8 names as they are); otherwise the raw bytes, never converted through
// the C locale.
const char* EntryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    return archive_entry_pathname(entry);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Splits on both separators and keeps empty parts, so "a//b" shows its hole.
std::vector<std::string> SplitAll(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            parts.emplace_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool IsLinkEntry(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFLNK || archive_entry_symlink(entry) != nullptr ||
           archive_entry_hardlink(entry) != nullptr;
}

// libarchive converts names to the thread's locale. In the C locale a name
// flagged UTF-8 with letters beyond ASCII cannot be converted and comes back
// empty; under C.UTF-8 it passes as it is. Only this thread is switched.
class Utf8NamesOnThisThread {
public:
    Utf8NamesOnThisThread() : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (locale_) previous_ = uselocale(locale_);
    }
    ~Utf8NamesOnThisThread() {
        if (!locale_) return;
        uselocale(previous_);
        freelocale(locale_);
    }
    Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
    Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(0);
};

// -----------------------------------------------------------------------------
// [SECTION] Central directory
// -----------------------------------------------------------------------------
// libarchive hands names back as C strings, so a name with a NUL arrives cut
// ("evil.txt\0.ltx" as "evil.txt"), and it tells nothing of an entry's packed
// size. Both are read here from the central directory itself.
struct CentralEntry {
    std::string name;  // every byte, NULs included
    uint16_t flags = 0;
    uint16_t method = 0;
    uint64_t packed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // of the local header, as the file lies
    uint32_t unix_mode = 0;  // type and permissions when made on Unix, else 0
};

uint64_t Le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool ReadAt(std::ifstream& in, uint64_t at, size_t size, std::string& out) {
    out.assign(size, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

// Nullopt when no end record is found or the directory does not fit the file.
std::optional<std::vector<CentralEntry>> ReadCentralDirectory(const std::string& fs_path, uint64_t& file_size,
                                                              uint64_t* end_record_at = nullptr) {
    std::ifstream in(fs_path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    file_size = static_cast<uint64_t>(in.tellg());
    if (file_size < 22) return std::nullopt;
    const uint64_t tail_size = std::min<uint64_t>(file_size, 22 + 65535);
    std::string tail;
    if (!ReadAt(in, file_size - tail_size, tail_size, tail)) return std::nullopt;
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    size_t end = std::string::npos;
    for (size_t at = tail.size() - 22 + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") == 0 && at + 22 + Le(t + at + 20, 2) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return std::nullopt;
    const uint64_t end_pos = file_size - tail_size + end;
    if (end_record_at) *end_record_at = end_pos;
    uint64_t count = Le(t + end + 10, 2);
    uint64_t dir_size = Le(t + end + 12, 4);
    uint64_t dir_offset = Le(t + end + 16, 4);
    uint64_t dir_end = end_pos;  // where the directory ends in the file
    if (count == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff) {
        // Zip64: the locator sits just before the end record.
        std::string loc, rec;
        if (end_pos < 20 || !ReadAt(in, end_pos - 20, 20, loc) || loc.compare(0, 4, "PK\x06\x07") != 0)
            return std::nullopt;
        const uint64_t rec_pos = Le(reinterpret_cast<const unsigned char*>(loc.data()) + 8, 8);
        if (rec_pos + 56 > file_size || !ReadAt(in, rec_pos, 56, rec) || rec.compare(0, 4, "PK\x06\x06") != 0)
            return std::nullopt;
        const auto* r = reinterpret_cast<const unsigned char*>(rec.data());
        count = Le(r + 32, 8);
        dir_size = Le(r + 40, 8);
        dir_offset = Le(r + 48, 8);
        dir_end = rec_pos;
    }
    // Data before the archive (a self-extractor stub) shifts every offset.
    if (dir_size > dir_end || count > dir_size / 46 + 1) return std::nullopt;
    const uint64_t dir_pos = dir_end - dir_size;
    if (dir_pos < dir_offset) return std::nullopt;
    const uint64_t shift = dir_pos - dir_offset;
    std::string dir;
    if (!ReadAt(in, dir_pos, static_cast<size_t>(dir_size), dir)) return std::nullopt;
    const auto* d = reinterpret_cast<const unsigned char*>(dir.data());

    std::vector<CentralEntry> entries;
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + 46 > dir.size() || dir.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
        const size_t name_len = Le(d + at + 28, 2), extra_len = Le(d + at + 30, 2), comment_len = Le(d + at + 32, 2);
        if (at + 46 + name_len + extra_len + comment_len > dir.size()) return std::nullopt;
        CentralEntry e;
        e.flags = static_cast<uint16_t>(Le(d + at + 8, 2));
        e.method = static_cast<uint16_t>(Le(d + at + 10, 2));
        e.packed = Le(d + at + 20, 4);
        e.size = Le(d + at + 24, 4);
        e.offset = Le(d + at + 42, 4);
        if ((Le(d + at + 5, 1)) == 3) e.unix_mode = static_cast<uint32_t>(Le(d + at + 38, 4) >> 16);
        e.name.assign(dir, at + 46, name_len);
        // Zip64 extra field: the values that overflowed, in this order.
        for (size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
            const size_t id = Le(d + x, 2), len = Le(d + x + 2, 2);
            if (x + 4 + len > at + 46 + name_len + extra_len) break;
            if (id == 0x0001) {
                size_t f = x + 4;
                auto take = [&](uint64_t& v) {
                    if (v != 0xffffffff) return;
                    if (f + 8 <= x + 4 + len) v = Le(d + f, 8);
                    f += 8;
                };
                take(e.size);
                take(e.packed);
                take(e.offset);
            }
            x += 4 + len;
        }
        e.offset += shift;
        entries.push_back(std::move(e));
        at += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

// The name in an entry's local header, where libarchive reads it, must be the
// one the directory lists, where every other zip tool reads it: otherwise the
// player and the conflict check would see other files than those written.
bool LocalNameMatches(std::ifstream& in, const CentralEntry& e) {
    std::string head;  // the fixed part and the name, in one read
    if (!ReadAt(in, e.offset, 30 + e.name.size(), head) || head.compare(0, 4, "PK\x03\x04") != 0) return false;
    const size_t name_len = Le(reinterpret_cast<const unsigned char*>(head.data()) + 26, 2);
    return name_len == e.name.size() && head.compare(30, name_len, e.name) == 0;
}

// libarchive does not recognise a zip without entries (nothing but the end
// record); such an archive is valid and simply holds nothing.
bool IsEmptyZip(const std::string& fs_path) {
    uint64_t file_size = 0, end_at = 1;
    const auto entries = ReadCentralDirectory(fs_path, file_size, &end_at);
    // Nothing but the end record: anything before it would be data no entry owns.
    return entries && entries->empty() && end_at == 0;
}

// A zip cut short (a download that stopped) has lost its directory but still
// begins with a local header: damaged, not something else saved as ".zip".
bool StartsLikeAZip(const std::string& fs_path) {
    std::ifstream in(fs_path, std::ios::binary);
    char head[4] = {};
    return in.read(head, 4) && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

// -----------------------------------------------------------------------------
// [SECTION] First pass: the plan
// -----------------------------------------------------------------------------
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// No read filters: a mod archive is a plain zip, and some of libarchive's
// filters hand the data to outside programs.
ArchivePtr OpenZip(const std::string& fs_path) {
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), fs_path.c_str(), kBufferSize) != ARCHIVE_OK) return nullptr;
    return a;
}

// ARCHIVE_WARN from a header is a name that could not be converted; the raw
// bytes are then used, which is what this launcher wants.
bool HeaderOk(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

struct PlannedEntry {
    std::string name;    // as libarchive gives it, to recognise the entry in the second pass
    std::string target;  // below the staging folder, case-folded to the first spelling
    bool folder = false;
    int64_t size = 0;
};

struct ArchivePlan {
    std::string path;     // as the caller named it (for the lines)
    std::string fs_path;  // as the file system takes it
    std::vector<PlannedEntry> entries;
};

// What the whole set puts where. Paths are keyed by their ASCII-folded
// spelling, as the engine under Wine reads them: the first spelling seen is
// the one written.
struct PathTable {
    struct Node {
        std::string spelled;
        bool folder = false;
        size_t archive = 0;  // which archive of the set put a file here
    };
    std::map<std::string, Node> nodes;
};

// Everything the whole set will write, and the free space it needs.
struct Plan {
    std::vector<ArchivePlan> archives;
    uint64_t bytes = 0;
};

// The prefix the staging folder ("<prefix>XXXXXX") puts before an entry's
// name; it bounds how long a name may be before the path no longer fits PATH_MAX.
size_t StagingPrefixLength() {
    return std::strlen(kAvailableAddonsDir) + 1 + std::strlen(kBuildPrefix) + 6 + 1;
}

Failure RefuseName(const char* reason, const std::string& name, const char* why) {
    if (why)
        std::printf("Unsafe path in archive: %s (%s)\n", name.c_str(), why);
    else
        std::printf("Unsafe path in archive: %s\n", name.c_str());
    return Fail(reason);
}

Failure RefuseClash(const std::string& name, const std::string& other, const char* why) {
    std::printf("Conflicting names in archive: %s and %s (%s)\n", other.c_str(), name.c_str(), why);
    return Fail(kNameClash);
}

// A symbolic link already on disk below "available_addons" would carry a
// file merged "through" it anywhere. `checked` keeps the prefixes known plain.
bool PassesThroughLink(const std::vector<std::string>& parts, std::set<std::string>& checked) {
    std::string path = kAvailableAddonsDir;
    for (const std::string& part : parts) {
        path += '/';
        path += part;
        if (checked.count(path)) continue;
        struct stat st {};
        if (lstat(ToFsPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
        checked.insert(path);
    }
    return false;
}

// Checks one entry and enters it into the table; fills `planned`.
Failure PlanEntry(archive_entry* entry, const std::string& name, size_t archive_index, PathTable& table, std::set<std::string>& checked_links, PlannedEntry& planned) {
    if (name.empty()) return RefuseName(kUnsafePath, name, "empty name");
    if (IsSeparator(name[0]) || (name.size() >= 2 && name[1] == ':')) return RefuseName(kUnsafePath, name, nullptr);
    const mode_t type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR || name.back() == '/';
    std::vector<std::string> parts = SplitAll(name);
    if (folder && parts.size() > 1 && parts.back().empty()) parts.pop_back();
    for (const std::string& part : parts)
        if (part == "..") return RefuseName(kUnsafePath, name, nullptr);
    if (IsLinkEntry(entry)) return RefuseName(kUnsafePath, name, nullptr);
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return RefuseName(kUnsafePath, name, "control character in name");
    for (const std::string& part : parts) {
        if (part.empty()) return RefuseName(kUnsafePath, name, "empty folder name");
        if (part == ".") return RefuseName(kUnsafePath, name, "entry named .");
        if (part.size() > NAME_MAX) return RefuseName(kUnsafePath, name, "name too long");
    }
    if (StagingPrefixLength() + name.size() >= PATH_MAX) return RefuseName(kUnsafePath, name, "path too long");
    if (type != 0 && type != AE_IFREG && type != AE_IFDIR) {
        std::printf("Unsupported entry in archive: %s (not a file or folder)\n", name.c_str());
        return Fail(kUnsupportedEntry);
    }
    if (!folder && archive_entry_is_encrypted(entry)) {
        std::printf("Could not open file %s in zip\n", name.c_str());
        return Fail(kEncrypted);
    }
    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size < 0 || (folder && size > 0)) {
        std::printf("Wrong size in archive: %s\n", name.c_str());
        return Fail(kDamaged);
    }
    if (PassesThroughLink(parts, checked_links)) return RefuseName(kUnsafePath, name, nullptr);

    // Every folder on the way, then the entry itself.
    std::string folded, spelled;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const bool is_folder = !last || folder;
        if (i) {
            folded += '/';
            spelled += '/';
        }
        folded += FoldCase(parts[i]);
        auto it = table.nodes.find(folded);
        if (it == table.nodes.end()) {
            spelled += parts[i];
            table.nodes.emplace(folded, PathTable::Node{spelled, is_folder, archive_index});
            continue;
        }
        PathTable::Node& node = it->second;
        if (node.folder != is_folder) return RefuseClash(name, node.spelled, "a folder and a file on one path");
        if (!is_folder) {
            if (node.archive == archive_index) {
                const bool same = node.spelled == spelled + parts[i];
                return RefuseClash(name, node.spelled, same ? "two entries on one path" : "names differ only in case");
            }
            node.archive = archive_index;  // a later archive of the set replaces the file
        }
        spelled = node.spelled;
    }
    planned.name = name;
    planned.target = spelled;
    planned.folder = folder;
    planned.size = size;
    return {};
}

Failure PlanArchive(const std::string& path, size_t archive_index, const InstallOptions& options,
                    PathTable& table, Plan& plan) {
    ArchivePlan ap;
    ap.path = path;
    ap.fs_path = ToFsPath(path);
    ArchivePtr a = OpenZip(ap.fs_path);
    if (!a) {
        if (IsEmptyZip(ap.fs_path)) {
            plan.archives.push_back(std::move(ap));
            return {};
        }
        std::printf("Cannot open zip file %s\n", path.c_str());
        return Fail(StartsLikeAZip(ap.fs_path) ? kDamaged : kNotAZip);
    }
    uint64_t file_size = 0;
    const auto central = ReadCentralDirectory(ap.fs_path, file_size);
    if (central) {
        std::ifstream in(ap.fs_path, std::ios::binary);
        for (const CentralEntry& e : *central) {
            if (e.name.find('\0') != std::string::npos)
                return RefuseName(kUnsafePath, e.name.substr(0, e.name.find('\0')), "name with a NUL");
            // libarchive reads a FIFO entry as a plain file.
            const uint32_t type = e.unix_mode & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) {
                std::printf("Unsupported entry in archive: %s (not a file or folder)\n", e.name.c_str());
                return Fail(kUnsupportedEntry);
            }
            const bool encrypted = (e.flags & 1) != 0;
            // A stored entry packs to its own size; nothing is packed past the end of the file.
            if ((!encrypted && e.method == 0 && e.packed != e.size) || e.offset > file_size ||
                e.packed > file_size - e.offset) {
                std::printf("Wrong size in archive: %s\n", e.name.c_str());
                return Fail(kDamaged);
            }
            if (!LocalNameMatches(in, e)) {
                std::printf("Could not read file info: %s\n", e.name.c_str());
                return Fail(kDamaged);
            }
        }
    }
    std::set<std::string> checked_links;
    uint64_t bytes = 0;
    for (;;) {
        if (Cancelled(options)) return CancelledFailure();
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (!HeaderOk(r)) {
            // The reader bids on the first header: no format means no zip.
            if (ap.entries.empty() && archive_format(a.get()) == 0) {
                if (IsEmptyZip(ap.fs_path)) break;
                std::printf("Cannot open zip file %s\n", path.c_str());
                return Fail(StartsLikeAZip(ap.fs_path) ? kDamaged : kNotAZip);
            }
            std::printf("Could not read file info\n");
            return Fail(kDamaged);
        }
        const char* raw = EntryName(entry);
        if (!raw) {
            std::printf("Could not read file info\n");
            return Fail(kDamaged);
        }
        PlannedEntry planned;
        if (Failure f = PlanEntry(entry, raw, archive_index, table, checked_links, planned)) return f;
        bytes += static_cast<uint64_t>(planned.size);
        if (bytes < static_cast<uint64_t>(planned.size)) bytes = UINT64_MAX;
        ap.entries.push_back(std::move(planned));
    }
    // libarchive found entries the directory does not list, or the other way round.
    if (central && central->size() != ap.entries.size()) {
        std::printf("Could not read file info\n");
        return Fail(kDamaged);
    }
    if (!central && !ap.entries.empty()) {
        std::printf("Could not read file info\n");
        return Fail(kDamaged);
    }
    plan.bytes = plan.bytes + bytes < plan.bytes ? UINT64_MAX : plan.bytes + bytes;
    plan.archives.push_back(std::move(ap));
    return {};
}

// The disk the files will be written to: "available_addons" or, before it
// exists, the folder it will be made in.
std::optional<DiskSpace> TargetDisk() {
    if (auto space = DiskSpaceOf(kAvailableAddonsDir)) return space;
    return DiskSpaceOf(".");
}

// -----------------------------------------------------------------------------
// [SECTION] Second pass: writing into the staging folder
// -----------------------------------------------------------------------------
const char* WriteErrorReason(int error) { return (error == ENOSPC || error == EDQUOT) ? kDiskFull : kWriteFailed; }

class FileOut {
public:
    explicit FileOut(const std::string& path) : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~FileOut() {
        if (fd_ >= 0) close(fd_);
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool Write(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// What the set wrote, keyed by folded path (a later archive's file replaces
// an earlier one's): the new manifest.
using WrittenFiles = std::map<std::string, ManifestFile>;

Failure WriteArchive(const ArchivePlan& ap, const std::string& staging, const InstallOptions& options,
                     std::vector<char>& buffer, WrittenFiles& written_files) {
    ExtractProgress* progress = options.progress;
    if (progress) {
        SetProgress(progress->current_entry, 0);
        SetProgress(progress->entry_count, static_cast<int>(ap.entries.size()));
    }
    if (ap.entries.empty()) return {};
    ArchivePtr a = OpenZip(ap.fs_path);
    if (!a) {
        std::printf("Cannot open zip file %s\n", ap.path.c_str());
        return Fail(kDamaged);
    }
    for (size_t i = 0; i < ap.entries.size(); ++i) {
        const PlannedEntry& planned = ap.entries[i];
        if (Cancelled(options)) return CancelledFailure();
        if (progress) SetProgress(progress->current_entry, static_cast<int>(i + 1));
        if (options.on_entry) options.on_entry(static_cast<int>(i + 1));
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        const char* raw = HeaderOk(r) ? EntryName(entry) : nullptr;
        // The file may have changed since the first read.
        if (!raw || planned.name != raw) {
            std::printf("Could not read file info\n");
            return Fail(kDamaged);
        }
        const std::string target = staging + "/" + planned.target;
        if (planned.folder) {
            if (!MakeDirectoryPath(target)) {
                const int error = errno;
                std::printf("Could not create folder %s\n", target.c_str());
                return Fail(WriteErrorReason(error));
            }
            continue;
        }
        // An entry the directory gives as empty is not read at all: the LZMA
        // decoder fails on the end marker of an empty stream.
        ssize_t n = planned.size == 0 ? 0 : archive_read_data(a.get(), buffer.data(), buffer.size());
        if (n < 0) {
            std::printf("Could not open file %s in zip\n", planned.name.c_str());
            return Fail(kDamaged);
        }
        const size_t cut = target.find_last_of('/');
        if (!MakeDirectoryPath(target.substr(0, cut))) {
            const int error = errno;
            std::printf("Could not open destination file %s\n", target.c_str());
            return Fail(WriteErrorReason(error));
        }
        FileOut out(target);
        if (!out.ok()) {
            const int error = errno;
            std::printf("Could not open destination file %s\n", target.c_str());
            return Fail(WriteErrorReason(error));
        }
        std::printf("Extracting: %s/%s\n", kAvailableAddonsDir, planned.target.c_str());
        int64_t written = 0;
        Sha256 hash;
        while (n > 0) {
            written += n;
            // A deflate stream that unpacks to more than the headers say is
            // stopped here, before it can fill the disk.
            if (written > planned.size) {
                std::printf("Error: %s holds more data than the archive says\n", planned.name.c_str());
                return Fail(kDamaged);
            }
            if (!out.Write(buffer.data(), static_cast<size_t>(n))) {
                const int error = errno;
                std::printf("Error writing extracted file\n");
                return Fail(WriteErrorReason(error));
            }
            hash.Update(buffer.data(), static_cast<size_t>(n));
            if (Cancelled(options)) return CancelledFailure();
            n = archive_read_data(a.get(), buffer.data(), buffer.size());
        }
        if (n < 0) {
            // A damaged stream or a checksum mismatch: the data on disk is not
            // what the archive holds.
            std::printf("Error %d reading zip file\n", static_cast<int>(n));
            return Fail(kDamaged);
        }
        if (written != planned.size) {
            std::printf("Error: %s holds less data than the archive says\n", planned.name.c_str());
            return Fail(kDamaged);
        }
        if (!out.Close()) {
            const int error = errno;
            std::printf("Error writing extracted file\n");
            return Fail(WriteErrorReason(error));
        }
        written_files[FoldCase(planned.target)] =
            ManifestFile{planned.target, static_cast<uint64_t>(written), hash.HexDigest()};
    }
    return {};
}

// -----------------------------------------------------------------------------
// [SECTION] Putting the folders in place
// -----------------------------------------------------------------------------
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
    std::vector<std::unique_ptr<FolderRebuild>> rebuilt;
    std::vector<LooseFile> loose;
    auto undo = [&] {
        for (auto it = loose.rbegin(); it != loose.rend(); ++it) UndoLoose(*it);
        for (auto it = rebuilt.rbegin(); it != rebuilt.rend(); ++it) (*it)->Undo();
        for (auto& r : rebuilt) r->Finish();
        for (const LooseFile& f : loose)
            if (!f.aside_container.empty()) RemoveTree(f.aside_container);
    };
    auto fail = [&](const std::string& name, const char* reason, const std::string& why) {
        std::printf("Could not put %s/%s in place%s%s\n", kAvailableAddonsDir, name.c_str(), why.empty() ? "" : ": ",
                    why.c_str());
        undo();
        return Fail(reason);
    };
    const std::string root = ToFsPath(kAvailableAddonsDir);
    std::set<std::string> placed;
    for (const std::string& name : names) {
        const std::string staged = staging + "/" + name;
        if (!IsRealFolder(staged)) {
            LooseFile f{staged, root + "/" + name, {}};
            // A loose file of the archive never takes the place of a mod folder.
            if (IsRealFolder(f.target)) return fail(name, kNameClash, "a folder of that name exists");
            if (Exists(f.target)) {
                f.aside_container = MakeContainer(root, kAsidePrefix);
                const std::string aside = f.aside_container + "/" + name;
                if (f.aside_container.empty() || rename(f.target.c_str(), aside.c_str()) != 0)
                    return fail(name, kWriteFailed, std::strerror(errno));
            }
            if (rename(f.staged.c_str(), f.target.c_str()) != 0) {
                const int error = errno;
                if (!f.aside_container.empty())
                    rename((f.aside_container + "/" + name).c_str(), f.target.c_str());
                RemoveTree(f.aside_container);
                return fail(name, kWriteFailed, std::strerror(error));
            }
            loose.push_back(std::move(f));
            continue;
        }
        auto rebuild = std::make_unique<FolderRebuild>();
        std::string error;
        if (!rebuild->Prepare(name, staged, rules.For(name), /*prune=*/false, error)) {
            rebuild->Finish();
            const bool clash = error.rfind("a file", 0) == 0;
            if (error == kGameRunningReason) return fail(name, kGameRunningReason, error);
            return fail(name, clash ? kNameClash : kWriteFailed, error);
        }
        if (!rebuild->Commit(error)) {
            rebuild->Finish();
            return fail(name, kWriteFailed, error);
        }
        rebuilt.push_back(std::move(rebuild));
        placed.insert(name);
        folders.push_back(name);
    }
    // The update's old folders that the new version no longer has: only the
    // old version's own files go (the folder too, when nothing else is left).
    for (const std::string& name : rules.PreviousFolders()) {
        if (placed.count(name) || !IsPlainFolderName(name)) continue;
        const bool there = IsRealFolder(root + "/" + name) ||
                           (!PlaceRoot(ModPlace::Engine).empty() && IsRealFolder(PlaceRoot(ModPlace::Engine) + "/" + name));
        if (!there) continue;
        auto rebuild = std::make_unique<FolderRebuild>();
        std::string error;
        if (!rebuild->Prepare(name, {}, rules.For(name), /*prune=*/true, error)) {
            rebuild->Finish();
            return fail(name, error == kGameRunningReason ? kGameRunningReason : kWriteFailed, error);
        }
        // A folder about to go leaves the entry's record first: a recorded
        // folder is always there.
        if (rebuild->empties()) {
            std::vector<std::string> recorded = InstalledFoldersOf(rules.id());
            if (std::erase(recorded, name) > 0) RecordInstalledFolders(rules.id(), recorded);
        }
        if (!rebuild->Commit(error)) {
            rebuild->Finish();
            return fail(name, kWriteFailed, error);
        }
        rebuilt.push_back(std::move(rebuild));
    }
    for (auto& r : rebuilt) r->Finish();
    for (const LooseFile& f : loose)
        if (!f.aside_container.empty()) RemoveTree(f.aside_container);
    return {};
}

// One run over the set: plan, check the space, write, place.
InstallResult Install(const std::vector<std::string>& archives, const InstallOptions& options) {
    const Utf8NamesOnThisThread utf8_names;
    InstallResult result;
    auto finish = [&](Failure f) {
        std::fflush(stdout);
        result.reason = f.reason;
        result.cancelled = f.cancelled;
        return result;
    };
    if (options.progress) SetProgress(options.progress->current_entry, 0);
    if (ModsManagedElsewhere()) {
        std::printf("Not installed: %s\n", kManagedElsewhereReason);
        return finish(Fail(kManagedElsewhereReason));
    }

    Plan plan;
    PathTable table;
    for (size_t i = 0; i < archives.size(); ++i)
        if (Failure f = PlanArchive(archives[i], i, options, table, plan)) return finish(f);
    if (const std::optional<DiskSpace> disk = TargetDisk()) {
        const uint64_t reserve = options.reserve_bytes.value_or(DiskReserve(disk->total));
        if (plan.bytes > UsableBytes(*disk, reserve)) {
            std::printf("Not enough free space: %llu bytes needed, %llu free, %llu kept free\n",
                        static_cast<unsigned long long>(plan.bytes), static_cast<unsigned long long>(disk->free),
                        static_cast<unsigned long long>(reserve));
            return finish(Fail(kDiskFull));
        }
    }

    size_t total_entries = 0;
    for (const ArchivePlan& ap : plan.archives) total_entries += ap.entries.size();
    std::string staging;
    if (total_entries > 0) {
        if (!MakeDirectoryPath(kAvailableAddonsDir)) {
            const int error = errno;
            std::printf("Could not create folder %s\n", kAvailableAddonsDir);
            return finish(Fail(WriteErrorReason(error)));
        }
        staging = MakeContainer(ToFsPath(kAvailableAddonsDir), kBuildPrefix);
        if (staging.empty()) {
            const int error = errno;
            std::printf("Could not create folder %s/%sXXXXXX\n", kAvailableAddonsDir, kBuildPrefix);
            return finish(Fail(WriteErrorReason(error)));
        }
    }

    std::vector<char> buffer(kBufferSize, 0);
    WrittenFiles written;
    for (const ArchivePlan& ap : plan.archives) {
        if (Failure f = WriteArchive(ap, staging, options, buffer, written)) {
            RemoveTree(staging);
            return finish(f);
        }
    }
    if (Cancelled(options)) {
        if (!staging.empty()) RemoveTree(staging);
        return finish(CancelledFailure());
    }
    {
        const auto lock = LockModFolders();
        // Read before anything is recorded for this installation.
        const DropRules rules(options.entry_id);
        InstallManifest manifest{options.entry_id, {}};
        for (auto& [key, file] : written) manifest.files.push_back(std::move(file));
        const std::optional<InstallManifest> previous =
            options.entry_id.empty() ? std::nullopt : ReadManifest(options.entry_id);
        if (!options.entry_id.empty()) {
            // Until every folder is swapped the disk holds either version:
            // the record holds both, so whichever a kill leaves, the next
            // installation knows all of its files for the entry's own.
            InstallManifest both = manifest;
            if (previous) both.files.insert(both.files.end(), previous->files.begin(), previous->files.end());
            WriteManifest(both);
        }
        if (!staging.empty()) {
            const Failure placed = PlaceFolders(staging, rules, result.folders);
            RemoveTree(staging);
            if (placed) {
                result.folders.clear();
                // Everything was put back: so is the record.
                if (previous)
                    WriteManifest(*previous);
                else if (!options.entry_id.empty())
                    RemoveManifest(options.entry_id);
                return finish(placed);
            }
        }
        if (!options.entry_id.empty()) WriteManifest(manifest);
    }

    RefreshInstalledMods();
    for (const ArchivePlan& ap : plan.archives)
        if (std::remove(ap.fs_path.c_str()) != 0) std::printf("Warning: Could not delete archive file %s\n", ap.path.c_str());
    std::fflush(stdout);
    result.ok = true;
    return result;
}

}  // namespace

// -----------------------------------------------------------------------------
// [SECTION] Folders
// -----------------------------------------------------------------------------
std::vector<std::string> ArchiveTopFolders(const std::vector<std::string>& archives) {
    std::set<std::string> folders;
    for (const std::string& archive : archives) {
        uint64_t file_size = 0;
        const auto entries = ReadCentralDirectory(ToFsPath(archive), file_size);
        if (!entries) continue;
        for (const CentralEntry& e : *entries) {
            const size_t cut = e.name.find_first_of("/\\");
            if (cut != std::string::npos && cut > 0) folders.insert(e.name.substr(0, cut));
        }
    }
    return {folders.begin(), folders.end()};
}

bool MakeDirectoryPath(const std::string& path) {
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || prefix.back() == ':') continue;
        if (prefix.back() == '/' || prefix.back() == '\\') continue;  // "a//b": the step was taken already
        if (mkdir(ToFsPath(prefix).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// -----------------------------------------------------------------------------
// [SECTION] Entry points
// -----------------------------------------------------------------------------
bool ExtractArchive(const std::string& archive_path, ExtractProgress* progress) {
    InstallOptions options;
    options.progress = progress;
    return Install({archive_path}, options).ok;
}

InstallResult InstallArchives(const std::vector<std::string>& archives, const InstallOptions& options) {
    return Install(archives, options);
}

