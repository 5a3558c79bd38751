#pragma once
// A zip's central directory, read from its bytes: what every zip tool lists.
// Pure: bytes in, entries out. Nothing here opens or writes a file (the
// caller hands the bytes over, see zip_reader.h for a file's), so
// fuzz/zip_directory_fuzz.cpp drives it on bytes alone.
//
// libarchive hands names back as C strings, so a name with a NUL arrives cut
// ("evil.txt\0.ltx" as "evil.txt"), and it tells nothing of an entry's packed
// size. Both are read here from the central directory itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZipDirectoryEntry {
    std::string name;  // every byte, NULs included
    uint16_t flags = 0;
    uint16_t method = 0;
    uint64_t packed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // of the local header, as the file lies
    uint32_t unix_mode = 0;  // type and permissions when made on Unix, else 0
    bool operator==(const ZipDirectoryEntry&) const = default;
};

struct ZipDirectory {
    std::vector<ZipDirectoryEntry> entries;
    uint64_t end_record_at = 0;  // where the end-of-directory record starts
    bool operator==(const ZipDirectory&) const = default;
};

// Puts the `size` bytes that lie at `at` into `out`; false when they are not
// all there.
using ZipReadAt = std::function<bool(uint64_t at, size_t size, std::string& out)>;

// The `size` bytes at `at` lie within `total` bytes (no overflow).
inline bool ZipRangeFits(uint64_t at, size_t size, uint64_t total) { return at <= total && size <= total - at; }

// The directory of a zip of `file_size` bytes. Nullopt when no end record is
// found or the directory does not fit the file.
std::optional<ZipDirectory> ReadZipDirectory(uint64_t file_size, const ZipReadAt& read_at);

// The same over bytes in memory.
std::optional<ZipDirectory> ReadZipDirectory(std::string_view bytes);

// A ZipReadAt over bytes in memory (they must outlive it).
ZipReadAt ReadAtBytes(std::string_view bytes);

// The name in an entry's local header, where libarchive reads it, must be the
// one the directory lists, where every other zip tool reads it: otherwise the
// player and the conflict check would see other files than those written.
bool LocalNameMatches(const ZipReadAt& read_at, const ZipDirectoryEntry& entry);

// libarchive does not recognise a zip without entries (nothing but the end
// record); such an archive is valid and simply holds nothing.
bool IsEmptyZip(const std::optional<ZipDirectory>& directory);

// A zip cut short (a download that stopped) has lost its directory but still
// begins with a local header: damaged, not something else saved as ".zip".
// `head`: the file's first bytes (four are enough).
bool StartsLikeAZip(std::string_view head);

// The first path component of an entry's name when it names a folder (the
// mod folder the entry lies in); empty for a loose file.
std::string ZipTopFolder(const std::string& name);
