// Arbitrary bytes as a zip, through the pure central-directory reader alone
// (mods/zip_directory.h): no file is written or read. It must refuse or list
// entries without a crash, and what it lists must fit the bytes it was given:
// the end record inside them, every directory header its 46 bytes at least,
// a top folder a prefix of its entry's name. Reading through a ZipReadAt
// must give what reading the bytes gives.
#include "mods/zip_directory.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<ZipDirectory> directory = ReadZipDirectory(bytes);

    // The same reader over a ZipReadAt that hands out each range through a
    // copy of the bytes (as a file would), never a view into them.
    const std::string copy(bytes);
    const ZipReadAt read_at = [&copy](uint64_t at, size_t n, std::string& out) {
        if (!ZipRangeFits(at, n, copy.size())) return false;
        out.assign(copy, static_cast<size_t>(at), n);
        return true;
    };
    const std::optional<ZipDirectory> again = ReadZipDirectory(size, read_at);
    if (directory.has_value() != again.has_value()) std::abort();
    (void)StartsLikeAZip(bytes);
    if (!directory) return 0;
    if (*directory != *again) std::abort();

    if (directory->end_record_at + 22 > size) std::abort();
    if (directory->entries.size() > size / 46) std::abort();
    if (IsEmptyZip(directory) && !directory->entries.empty()) std::abort();
    for (const ZipDirectoryEntry& e : directory->entries) {
        if (e.name.size() > 0xffff) std::abort();
        (void)LocalNameMatches(read_at, e);
        const std::string top = ZipTopFolder(e.name);
        if (!top.empty() && e.name.compare(0, top.size(), top) != 0) std::abort();
    }
    return 0;
}
