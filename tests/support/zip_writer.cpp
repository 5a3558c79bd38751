/*
 * Builds zip archives byte by byte for tests. Compress packs each entry's data, which is written
 * after a local header into the body. A central-directory record for the same entry is collected
 * separately, and the end record points at that directory. Entries may disagree with their data on
 * purpose (declared size, encrypted bit, a different local name), because nothing checks them.
 * Counts are written as 16 bits and sizes and offsets as 32 bits, with no zip64 records.
 */
#include "support/zip_writer.h"

#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

// Little-endian, as zip fields are stored; Put32 writes the low half first.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// Returns the packed bytes for one of the four methods. Any other method, or a library failure,
// gives nothing, which makes WriteTestZip fail.
std::optional<std::string> Compress(uint16_t method, const std::string& data) {
    if (method == kZipStored) return data;
    if (method == kZipDeflate) {
        // Raw deflate (no zlib header), as zip stores it.
        z_stream z{};
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
        // deflateBound sizes the output for the whole input, so one Z_FINISH call must end the
        // stream; total_out trims the slack.
        std::string out(deflateBound(&z, data.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int r = deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        if (r != Z_STREAM_END) return std::nullopt;
        return out;
    }
    if (method == kZipZstd) {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
        if (ZSTD_isError(n)) return std::nullopt;
        out.resize(n);
        return out;
    }
    if (method == kZipXz) {
        std::string out(lzma_stream_buffer_bound(data.size()), '\0');
        size_t pos = 0;
        // Preset 1 with a CRC64 check; pos receives the bytes written, which trims the bound-sized
        // buffer.
        if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                    data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
            return std::nullopt;
        out.resize(pos);
        return out;
    }
    return std::nullopt;
}

}  // namespace

uint32_t ZipCrc32(const std::string& data) {
    // zlib's table-driven CRC: tests build unoptimised, and a bitwise loop
    // over tens of megabytes took seconds there.
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

bool WriteTestZip(const std::string& path, const std::vector<ZipWriterEntry>& entries) {
    std::string body, central;
    for (const ZipWriterEntry& e : entries) {
        const std::optional<std::string> packed = Compress(e.method, e.data);
        if (!packed) return false;
        const uint32_t crc = ZipCrc32(e.data);
        // Stored entries claim a lower version needed to extract than packed ones.
        const uint16_t needed = e.method == kZipStored ? 10 : 63;
        const uint16_t flags = static_cast<uint16_t>((e.utf8_name ? 0x0800 : 0) | (e.encrypted_flag ? 1 : 0));
        // The headers carry this size while the packed size is always the real one, so a test can
        // make them disagree.
        const uint32_t size = static_cast<uint32_t>(e.declared_size >= 0 ? e.declared_size : e.data.size());
        uint32_t mode = e.unix_mode;
        // Example: "x/" becomes a folder with mode 0755, "x" a plain file with 0644.
        if (mode == 0) mode = (!e.name.empty() && e.name.back() == '/') ? (S_IFDIR | 0755) : (S_IFREG | 0644);
        // Taken before the local header is appended, so the directory record points at its first
        // byte.
        const uint32_t offset = static_cast<uint32_t>(body.size());

        Put32(body, 0x04034b50);
        Put16(body, needed);
        Put16(body, flags);
        Put16(body, e.method);
        Put16(body, 0);       // time
        Put16(body, 0x5a21);  // date: 2025-01-01
        Put32(body, crc);
        Put32(body, static_cast<uint32_t>(packed->size()));
        Put32(body, size);
        // The local header may name the entry differently; the central directory always uses name.
        const std::string& local_name = e.local_name.empty() ? e.name : e.local_name;
        Put16(body, static_cast<uint32_t>(local_name.size()));
        Put16(body, 0);
        body += local_name;
        body += *packed;

        Put32(central, 0x02014b50);
        Put16(central, (3u << 8) | 63u);  // made by Unix: the mode is in the external attributes
        Put16(central, needed);
        Put16(central, flags);
        Put16(central, e.method);
        Put16(central, 0);
        Put16(central, 0x5a21);
        Put32(central, crc);
        Put32(central, static_cast<uint32_t>(packed->size()));
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(e.name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        // The Unix mode goes in the high 16 bits of the external attributes.
        Put32(central, mode << 16);
        Put32(central, offset);
        central += e.name;
    }
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<uint32_t>(entries.size()));
    Put16(end, static_cast<uint32_t>(entries.size()));
    Put32(end, static_cast<uint32_t>(central.size()));
    // The directory starts right after the last entry's data, so its offset is the body's length.
    Put32(end, static_cast<uint32_t>(body.size()));
    Put16(end, 0);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body << central << end;
    out.close();
    // After close, the stream state reflects both write and close failures.
    return static_cast<bool>(out);
}

namespace {
// With TZ unset, glibc rebuilds its time-zone name on every mktime (the
// installer's zip time stamps) under a lock of its own that ThreadSanitizer
// cannot see. The same zone named in TZ takes glibc's read-only path.
const bool kTimeZoneNamed = [] {
    // The final 0 keeps any TZ the test run already sets; this runs during static initialisation,
    // before any test.
    setenv("TZ", ":/etc/localtime", 0);
    return true;
}();
}  // namespace

std::string ZipBytes(const std::vector<ZipWriterEntry>& entries) {
    TempDir dir;
    const std::string path = (dir.path() / "a.zip").string();
    // A failed write fails the test, and the bytes returned are then whatever the file holds, if
    // anything.
    EXPECT_TRUE(WriteTestZip(path, entries));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
