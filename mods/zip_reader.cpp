// Reading a mod's zip from the disk (see zip_reader.h).
#include "mods/zip_reader.h"

#include <sys/stat.h>

#include <clocale>

namespace archive_install {

static_assert(AE_IFREG == S_IFREG && AE_IFDIR == S_IFDIR && AE_IFLNK == S_IFLNK,
              "ZipEntryHeader::type holds libarchive's file types as the system's");

// Opening at the end (std::ios::ate) makes tellg the file's size; when the open fails, ok_ stays
// false and every ReadAt returns false.
ZipFileBytes::ZipFileBytes(const std::string& fs_path) : in_(fs_path, std::ios::binary | std::ios::ate) {
    if (!in_) return;
    size_ = static_cast<uint64_t>(in_.tellg());
    ok_ = true;
}

bool ZipFileBytes::ReadAt(uint64_t at, size_t size, std::string& out) {
    // The range is checked against the size taken at open before any seek, so at 100 with size 20
    // in a 110-byte file is refused without reading.
    if (!ok_ || !ZipRangeFits(at, size, size_)) return false;
    out.assign(size, '\0');
    // A read that failed earlier leaves failbit set, which would make this seek and read fail too,
    // so the state is cleared first.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in_.read(out.data(), static_cast<std::streamsize>(size)));
}

std::optional<ZipDirectory> ReadZipDirectoryOfFile(const std::string& fs_path) {
    ZipFileBytes file(fs_path);
    if (!file.ok()) return std::nullopt;
    return ReadZipDirectory(file.size(), file.reader());
}

// newlocale returns 0 when C.UTF-8 is not installed; then the thread's locale is left as it is and
// the destructor does nothing.
Utf8NamesOnThisThread::Utf8NamesOnThisThread()
    : locale_(newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = uselocale(locale_);
}

Utf8NamesOnThisThread::~Utf8NamesOnThisThread() {
    if (!locale_) return;
    // The previous locale is put back before the new one is freed, since a locale still in use by
    // the thread must not be freed.
    uselocale(previous_);
    freelocale(locale_);
}

ArchivePtr OpenZip(const std::string& fs_path) {
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    // Only the seekable zip format is enabled; when the open fails the reader is freed by
    // ArchivePtr and null is returned.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), fs_path.c_str(), kBufferSize) != ARCHIVE_OK) return nullptr;
    return a;
}

const char* EntryName(archive_entry* entry) {
    // libarchive gives no UTF-8 form (null) for some names; the raw pathname is used then.
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    return archive_entry_pathname(entry);
}

namespace {

bool FileStartsLikeAZip(const std::string& fs_path) {
    std::ifstream in(fs_path, std::ios::binary);
    char head[4] = {};
    // A file shorter than four bytes fails the read and counts as not starting like a zip.
    return in.read(head, 4) && StartsLikeAZip(std::string_view(head, 4));
}

ZipEntryHeader HeaderOf(archive_entry* entry, const char* name) {
    ZipEntryHeader h;
    h.name = name;
    h.type = archive_entry_filetype(entry);
    // Any of three signs marks a link: the link file type, a symbolic link target or a hard link
    // target.
    h.link = archive_entry_filetype(entry) == AE_IFLNK || archive_entry_symlink(entry) != nullptr ||
             archive_entry_hardlink(entry) != nullptr;
    h.encrypted = archive_entry_is_encrypted(entry);
    h.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    return h;
}

// Every header, in libarchive's order, until the end, a cancel or a failure.
void ReadHeaders(archive* a, const std::string& fs_path, const std::atomic<bool>* cancel, ZipListing& listing) {
    for (;;) {
        // Checked before each header, so a cancel takes effect within one header's read.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            listing.stop = ZipListing::Stop::Cancelled;
            return;
        }
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) return;
        if (!HeaderOk(r)) {
            // The reader bids on the first header: no format means no zip.
            if (listing.headers.empty() && archive_format(a) == 0) {
                // A zip whose directory lists no entries is refused by libarchive but is not an
                // error: the listing ends with no headers and stop left at End.
                if (IsEmptyZip(listing.directory)) return;
                listing.stop = ZipListing::Stop::NotAZip;
                // Only for a file that is not a zip at all: a cut-short download still begins with
                // a local header.
                listing.starts_like_zip = FileStartsLikeAZip(fs_path);
                return;
            }
            listing.stop = ZipListing::Stop::BadHeader;
            return;
        }
        const char* raw = EntryName(entry);
        // A header with no name at all cannot be listed, so it ends the listing like an unreadable
        // header.
        if (!raw) {
            listing.stop = ZipListing::Stop::BadHeader;
            return;
        }
        listing.headers.push_back(HeaderOf(entry, raw));
    }
}

}  // namespace

ZipListing ListZip(const std::string& fs_path, const std::atomic<bool>* cancel) {
    ZipListing listing;
    ArchivePtr a = OpenZip(fs_path);
    if (!a) {
        // libarchive refused the file; the directory reader decides whether it is an empty zip,
        // and only a file that is not one is checked for a local header.
        listing.empty_zip = IsEmptyZip(ReadZipDirectoryOfFile(fs_path));
        if (!listing.empty_zip) listing.starts_like_zip = FileStartsLikeAZip(fs_path);
        return listing;
    }
    listing.opened = true;
    // The directory is read through a second stream of its own, apart from libarchive's handle.
    ZipFileBytes file(fs_path);
    if (file.ok()) {
        listing.file_size = file.size();
        listing.directory = ReadZipDirectory(file.size(), file.reader());
    }
    if (listing.directory) {
        // One flag per directory entry, in directory order; the reader captures this function's
        // ZipFileBytes and is used only while it lives.
        for (const ZipDirectoryEntry& e : listing.directory->entries)
            listing.local_name_matches.push_back(LocalNameMatches(file.reader(), e));
    }
    ReadHeaders(a.get(), fs_path, cancel, listing);
    return listing;
}

}  // namespace archive_install
