#pragma once
// Reading a mod's zip from the disk: its central directory (through the pure
// reader of zip_directory.h) and, through libarchive, its entries' headers
// and data. Nothing here decides what is allowed (install_plan.h does) or
// writes anything (archive_writer.h does).
//
// libarchive's seekable zip reader reads the central directory, so every
// method the mods are packed with (stored, deflate, bzip2, LZMA, xz, zstd),
// zip64 and UTF-8 names work.
#include "mods/zip_directory.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace archive_install {

inline constexpr size_t kBufferSize = 65536;

// A zip file's bytes, for the directory reader.
class ZipFileBytes {
public:
    explicit ZipFileBytes(const std::string& fs_path);
    bool ok() const { return ok_; }
    uint64_t size() const { return size_; }
    bool ReadAt(uint64_t at, size_t size, std::string& out);
    ZipReadAt reader() {
        return [this](uint64_t at, size_t size, std::string& out) { return ReadAt(at, size, out); };
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
    bool ok_ = false;
};

// The directory of the zip at fs_path; nullopt when the file cannot be read
// or holds no directory.
std::optional<ZipDirectory> ReadZipDirectoryOfFile(const std::string& fs_path);

// libarchive converts names to the thread's locale. In the C locale a name
// flagged UTF-8 with letters beyond ASCII cannot be converted and comes back
// empty; under C.UTF-8 it passes as it is. Only this thread is switched.
class Utf8NamesOnThisThread {
public:
    Utf8NamesOnThisThread();
    ~Utf8NamesOnThisThread();
    Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
    Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(0);
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// No read filters: a mod archive is a plain zip, and some of libarchive's
// filters hand the data to outside programs.
ArchivePtr OpenZip(const std::string& fs_path);

// ARCHIVE_WARN from a header is a name that could not be converted; the raw
// bytes are then used, which is what this launcher wants.
inline bool HeaderOk(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

// The name as stored: UTF-8 when the archive says so (the file system takes
// UTF-8 names as they are); otherwise the raw bytes, never converted through
// the C locale.
const char* EntryName(archive_entry* entry);

// One entry's header as libarchive reads it, in plain values.
struct ZipEntryHeader {
    std::string name;
    uint32_t type = 0;  // S_IFREG, S_IFDIR, ...; 0 when the archive does not say
    bool link = false;  // a symbolic or hard link
    bool encrypted = false;
    int64_t size = 0;   // 0 when the archive does not say
};

// Everything the first pass reads of one archive, before anything is judged.
struct ZipListing {
    bool opened = false;           // libarchive took it for a zip
    bool empty_zip = false;        // a valid zip of no entries (libarchive refuses those)
    bool starts_like_zip = false;  // begins with a local header (when not opened)
    std::optional<ZipDirectory> directory;
    uint64_t file_size = 0;
    std::vector<bool> local_name_matches;  // one for each directory entry
    std::vector<ZipEntryHeader> headers;   // in the order libarchive reads them
    // Why the headers end: the end of the archive, a cancel, a header that
    // could not be read, or (before the first header) no zip at all.
    enum class Stop { End, Cancelled, BadHeader, NotAZip } stop = Stop::End;
};

// Reads the directory and every entry's header of the zip at fs_path; stops
// early when `cancel` is set.
ZipListing ListZip(const std::string& fs_path, const std::atomic<bool>* cancel);

}  // namespace archive_install
