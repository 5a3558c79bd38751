// A zip's central directory, read from its bytes (see zip_directory.h).
#include "mods/zip_directory.h"

#include <algorithm>

namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

uint64_t Le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Where the directory lies, as the end record (or its zip64 form) says.
struct DirectoryPlace {
    uint64_t end_record_at = 0;
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // as recorded, before any shift
    uint64_t end = 0;     // where the directory ends in the file
};

// The end record is the last "PK\5\6" whose comment reaches exactly to the
// end of the file.
std::optional<DirectoryPlace> FindEndRecord(uint64_t file_size, const ZipReadAt& read_at) {
    if (file_size < kEndRecordSize) return std::nullopt;
    const uint64_t tail_size = std::min<uint64_t>(file_size, kEndRecordSize + 65535);
    std::string tail;
    if (!read_at(file_size - tail_size, static_cast<size_t>(tail_size), tail)) return std::nullopt;
    const unsigned char* t = Bytes(tail);
    for (size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") == 0 && at + kEndRecordSize + Le(t + at + 20, 2) == tail.size()) {
            DirectoryPlace place;
            place.end_record_at = file_size - tail_size + at;
            place.count = Le(t + at + 10, 2);
            place.size = Le(t + at + 12, 4);
            place.offset = Le(t + at + 16, 4);
            place.end = place.end_record_at;
            return place;
        }
    }
    return std::nullopt;
}

// Zip64: the locator sits just before the end record and points at the
// zip64 end record, which holds the values that overflowed.
bool ReadZip64End(uint64_t file_size, const ZipReadAt& read_at, DirectoryPlace& place) {
    std::string loc, rec;
    if (place.end_record_at < 20 || !read_at(place.end_record_at - 20, 20, loc) || loc.compare(0, 4, "PK\x06\x07") != 0)
        return false;
    const uint64_t rec_pos = Le(Bytes(loc) + 8, 8);
    if (rec_pos + 56 > file_size || !read_at(rec_pos, 56, rec) || rec.compare(0, 4, "PK\x06\x06") != 0) return false;
    const unsigned char* r = Bytes(rec);
    place.count = Le(r + 32, 8);
    place.size = Le(r + 40, 8);
    place.offset = Le(r + 48, 8);
    place.end = rec_pos;
    return true;
}

// Zip64 extra field: the values that overflowed, in this order.
void ApplyZip64Extra(const unsigned char* extra, size_t extra_len, ZipDirectoryEntry& e) {
    for (size_t x = 0; x + 4 <= extra_len;) {
        const size_t id = Le(extra + x, 2), len = Le(extra + x + 2, 2);
        if (x + 4 + len > extra_len) break;
        if (id == 0x0001) {
            size_t f = x + 4;
            auto take = [&](uint64_t& v) {
                if (v != 0xffffffff) return;
                if (f + 8 <= x + 4 + len) v = Le(extra + f, 8);
                f += 8;
            };
            take(e.size);
            take(e.packed);
            take(e.offset);
        }
        x += 4 + len;
    }
}

// The `count` file headers of the directory; `shift` is added to every offset.
std::optional<std::vector<ZipDirectoryEntry>> ParseEntries(const std::string& dir, uint64_t count, uint64_t shift) {
    const unsigned char* d = Bytes(dir);
    std::vector<ZipDirectoryEntry> entries;
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + kDirectoryHeaderSize > dir.size() || dir.compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
        const size_t name_len = Le(d + at + 28, 2), extra_len = Le(d + at + 30, 2), comment_len = Le(d + at + 32, 2);
        if (at + kDirectoryHeaderSize + name_len + extra_len + comment_len > dir.size()) return std::nullopt;
        ZipDirectoryEntry e;
        e.flags = static_cast<uint16_t>(Le(d + at + 8, 2));
        e.method = static_cast<uint16_t>(Le(d + at + 10, 2));
        e.packed = Le(d + at + 20, 4);
        e.size = Le(d + at + 24, 4);
        e.offset = Le(d + at + 42, 4);
        if ((Le(d + at + 5, 1)) == 3) e.unix_mode = static_cast<uint32_t>(Le(d + at + 38, 4) >> 16);
        e.name.assign(dir, at + kDirectoryHeaderSize, name_len);
        ApplyZip64Extra(d + at + kDirectoryHeaderSize + name_len, extra_len, e);
        e.offset += shift;
        entries.push_back(std::move(e));
        at += kDirectoryHeaderSize + name_len + extra_len + comment_len;
    }
    return entries;
}

}  // namespace

std::optional<ZipDirectory> ReadZipDirectory(uint64_t file_size, const ZipReadAt& read_at) {
    std::optional<DirectoryPlace> place = FindEndRecord(file_size, read_at);
    if (!place) return std::nullopt;
    if (place->count == 0xffff || place->size == 0xffffffff || place->offset == 0xffffffff) {
        if (!ReadZip64End(file_size, read_at, *place)) return std::nullopt;
    }
    // Data before the archive (a self-extractor stub) shifts every offset.
    if (place->size > place->end || place->count > place->size / kDirectoryHeaderSize + 1) return std::nullopt;
    const uint64_t dir_pos = place->end - place->size;
    if (dir_pos < place->offset) return std::nullopt;
    std::string dir;
    if (!read_at(dir_pos, static_cast<size_t>(place->size), dir)) return std::nullopt;
    std::optional<std::vector<ZipDirectoryEntry>> entries = ParseEntries(dir, place->count, dir_pos - place->offset);
    if (!entries) return std::nullopt;
    return ZipDirectory{std::move(*entries), place->end_record_at};
}

ZipReadAt ReadAtBytes(std::string_view bytes) {
    return [bytes](uint64_t at, size_t size, std::string& out) {
        if (!ZipRangeFits(at, size, bytes.size())) return false;
        out.assign(bytes.substr(static_cast<size_t>(at), size));
        return true;
    };
}

std::optional<ZipDirectory> ReadZipDirectory(std::string_view bytes) {
    return ReadZipDirectory(bytes.size(), ReadAtBytes(bytes));
}

bool LocalNameMatches(const ZipReadAt& read_at, const ZipDirectoryEntry& e) {
    std::string head;  // the fixed part and the name, in one read
    if (!read_at(e.offset, kLocalHeaderSize + e.name.size(), head) || head.compare(0, 4, "PK\x03\x04") != 0)
        return false;
    const size_t name_len = Le(Bytes(head) + 26, 2);
    return name_len == e.name.size() && head.compare(kLocalHeaderSize, name_len, e.name) == 0;
}

bool IsEmptyZip(const std::optional<ZipDirectory>& directory) {
    // Nothing but the end record: anything before it would be data no entry owns.
    return directory && directory->entries.empty() && directory->end_record_at == 0;
}

bool StartsLikeAZip(std::string_view head) { return head.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

std::string ZipTopFolder(const std::string& name) {
    const size_t cut = name.find_first_of("/\\");
    if (cut != std::string::npos && cut > 0) return name.substr(0, cut);
    return {};
}
