// The installation plan (see install_plan.h): every archive of a set is read
// twice. The first read takes the headers only and checks everything that
// can be checked without the data (names, types, sizes, clashes, free
// space); only a set that passes whole is written (archive_writer.h).
#include "mods/install_plan.h"

#include "core/game_paths.h"
#include "mods/mod_folders.h"
#include "platform/disk_space.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace archive_install {

namespace {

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

// The prefix the staging folder ("<prefix>XXXXXX") puts before an entry's
// name; it bounds how long a name may be before the path no longer fits PATH_MAX.
size_t StagingPrefixLength() {
    return std::strlen(kAvailableAddonsDir) + 1 + std::strlen(kBuildPrefix) + 6 + 1;
}

Failure RefuseName(Reason reason, const std::string& name, const char* why) {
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

Failure RefuseUnsupported(const std::string& name) {
    std::printf("Unsupported entry in archive: %s (not a file or folder)\n", name.c_str());
    return Fail(kUnsupportedEntry);
}

Failure RefuseDamaged(const char* what, const std::string& name) {
    std::printf("%s: %s\n", what, name.c_str());
    return Fail(kDamaged);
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

// What the directory tells that libarchive does not: names with a NUL, the
// file types libarchive reads as plain files, packed sizes, local names.
Failure CheckDirectory(const ZipListing& listing) {
    const std::vector<ZipDirectoryEntry>& entries = listing.directory->entries;
    const uint64_t file_size = listing.file_size;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipDirectoryEntry& e = entries[i];
        if (e.name.find('\0') != std::string::npos)
            return RefuseName(kUnsafePath, e.name.substr(0, e.name.find('\0')), "name with a NUL");
        // libarchive reads a FIFO entry as a plain file.
        const uint32_t type = e.unix_mode & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) return RefuseUnsupported(e.name);
        const bool encrypted = (e.flags & 1) != 0;
        // A stored entry packs to its own size; nothing is packed past the end of the file.
        if ((!encrypted && e.method == 0 && e.packed != e.size) || e.offset > file_size ||
            e.packed > file_size - e.offset)
            return RefuseDamaged("Wrong size in archive", e.name);
        if (!listing.local_name_matches[i]) return RefuseDamaged("Could not read file info", e.name);
    }
    return {};
}

// No zip at all, or one cut short.
Failure RefuseNotAZip(const std::string& path, const ZipListing& listing) {
    std::printf("Cannot open zip file %s\n", path.c_str());
    return Fail(listing.starts_like_zip ? kDamaged : kNotAZip);
}

Failure RefuseUnreadableHeaders() {
    std::printf("Could not read file info\n");
    return Fail(kDamaged);
}

// Why the listing's headers ended, when that was not the end of the archive.
Failure CheckStop(const std::string& path, const ZipListing& listing) {
    switch (listing.stop) {
    case ZipListing::Stop::End:
        return {};
    case ZipListing::Stop::Cancelled:
        return CancelledFailure();
    case ZipListing::Stop::NotAZip:
        return RefuseNotAZip(path, listing);
    case ZipListing::Stop::BadHeader:
        break;
    }
    return RefuseUnreadableHeaders();
}

// The checks of one entry that need nothing but the entry itself.
Failure CheckEntry(const ZipEntryHeader& header, const std::vector<std::string>& parts, bool folder) {
    const std::string& name = header.name;
    for (const std::string& part : parts)
        if (part == "..") return RefuseName(kUnsafePath, name, nullptr);
    if (header.link) return RefuseName(kUnsafePath, name, nullptr);
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return RefuseName(kUnsafePath, name, "control character in name");
    for (const std::string& part : parts) {
        if (part.empty()) return RefuseName(kUnsafePath, name, "empty folder name");
        if (part == ".") return RefuseName(kUnsafePath, name, "entry named .");
        if (part.size() > NAME_MAX) return RefuseName(kUnsafePath, name, "name too long");
    }
    if (StagingPrefixLength() + name.size() >= PATH_MAX) return RefuseName(kUnsafePath, name, "path too long");
    if (header.type != 0 && header.type != S_IFREG && header.type != S_IFDIR) return RefuseUnsupported(name);
    if (!folder && header.encrypted) {
        std::printf("Could not open file %s in zip\n", name.c_str());
        return Fail(kEncrypted);
    }
    if (header.size < 0 || (folder && header.size > 0)) return RefuseDamaged("Wrong size in archive", name);
    return {};
}

// Enters every folder on the way, then the entry itself; `spelled` becomes
// the path as the set first spelled it.
Failure EnterPath(const std::string& name, const std::vector<std::string>& parts, bool folder,
                  size_t archive_index, PathTable& table, std::string& spelled) {
    std::string folded;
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
    return {};
}

uint64_t AddSaturated(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// The disk the files will be written to: "available_addons" or, before it
// exists, the folder it will be made in.
std::optional<DiskSpace> TargetDisk() {
    if (auto space = DiskSpaceOf(kAvailableAddonsDir)) return space;
    return DiskSpaceOf(".");
}

}  // namespace

Failure PlanEntry(const ZipEntryHeader& header, size_t archive_index, PathTable& table,
                  std::set<std::string>& checked_links, PlannedEntry& planned) {
    const std::string& name = header.name;
    if (name.empty()) return RefuseName(kUnsafePath, name, "empty name");
    if (IsSeparator(name[0]) || (name.size() >= 2 && name[1] == ':')) return RefuseName(kUnsafePath, name, nullptr);
    const bool folder = header.type == S_IFDIR || name.back() == '/';
    std::vector<std::string> parts = SplitAll(name);
    if (folder && parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (Failure f = CheckEntry(header, parts, folder)) return f;
    if (PassesThroughLink(parts, checked_links)) return RefuseName(kUnsafePath, name, nullptr);
    std::string spelled;
    if (Failure f = EnterPath(name, parts, folder, archive_index, table, spelled)) return f;
    planned.name = name;
    planned.target = spelled;
    planned.folder = folder;
    planned.size = header.size;
    return {};
}

Failure PlanArchive(const std::string& path, const ZipListing& listing, size_t archive_index, PathTable& table,
                    Plan& plan) {
    ArchivePlan ap;
    ap.path = path;
    ap.fs_path = ToFsPath(path);
    if (!listing.opened) {
        if (listing.empty_zip) {
            plan.archives.push_back(std::move(ap));
            return {};
        }
        return RefuseNotAZip(path, listing);
    }
    if (listing.directory)
        if (Failure f = CheckDirectory(listing)) return f;
    std::set<std::string> checked_links;
    uint64_t bytes = 0;
    for (const ZipEntryHeader& header : listing.headers) {
        PlannedEntry planned;
        if (Failure f = PlanEntry(header, archive_index, table, checked_links, planned)) return f;
        bytes = AddSaturated(bytes, static_cast<uint64_t>(planned.size));
        ap.entries.push_back(std::move(planned));
    }
    if (Failure f = CheckStop(path, listing)) return f;
    // libarchive found entries the directory does not list, or the other way round.
    const bool listed_alike = listing.directory ? listing.directory->entries.size() == ap.entries.size()
                                                : ap.entries.empty();
    if (!listed_alike) return RefuseUnreadableHeaders();
    plan.bytes = AddSaturated(plan.bytes, bytes);
    plan.archives.push_back(std::move(ap));
    return {};
}

Failure CheckFreeSpace(const Plan& plan, const std::optional<uint64_t>& reserve_bytes) {
    const std::optional<DiskSpace> disk = TargetDisk();
    if (!disk) return {};
    const uint64_t reserve = reserve_bytes.value_or(DiskReserve(disk->total));
    if (plan.bytes <= UsableBytes(*disk, reserve)) return {};
    std::printf("Not enough free space: %llu bytes needed, %llu free, %llu kept free\n",
                static_cast<unsigned long long>(plan.bytes), static_cast<unsigned long long>(disk->free),
                static_cast<unsigned long long>(reserve));
    return Fail(kDiskFull);
}

size_t EntryCount(const Plan& plan) {
    size_t total = 0;
    for (const ArchivePlan& ap : plan.archives) total += ap.entries.size();
    return total;
}

}  // namespace archive_install
