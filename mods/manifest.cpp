/*
 * Turns install manifests into their line-based text and back, and keeps one per catalogue id
 * under kManifestFolder, with hashing done by OpenSSL's SHA-256. WriteManifest renders the text
 * with ManifestText and hands it to ReplaceFileContents. The readers accept a file only if
 * ParseManifest takes it and its id maps to that file's name. FileMatches uses Sha256OfFile to
 * tell whether a file on disk is still the one recorded.
 */
#include "mods/manifest.h"

#include "core/game_paths.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kHeader = "velmora-manifest 1";
constexpr std::string_view kIdKey = "id=";
constexpr std::string_view kArchiveKey = "archive=";

EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Exactly 64 characters of 0-9 and a-f are accepted. Upper-case digits are rejected, so a hash is
// stored in one spelling only.
bool IsHexDigest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}
}  // namespace

// If EVP_MD_CTX_new fails, context_ stays null. Update then does nothing and HexDigest returns an
// empty string, which never equals a parsed record's 64-digit hash.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_) EVP_DigestInit_ex(Ctx(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(Ctx(context_)); }

void Sha256::Update(const void* data, size_t size) {
    if (context_ && size) EVP_DigestUpdate(Ctx(context_), data, size);
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_ || EVP_DigestFinal_ex(Ctx(context_), digest, &length) != 1) return {};
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first: byte 0xa5 gives "a5". The 32 bytes of a SHA-256 digest
        // become 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.HexDigest();
}

std::optional<std::string> Sha256OfFile(const std::string& path) {
    std::FILE* f = std::fopen(ToFsPath(path).c_str(), "rbe");
    if (!f) return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) hash.Update(buffer.data(), n);
    // A read error gives nullopt rather than the hash of the part read before it.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return hash.HexDigest();
}

bool FileMatches(const std::string& path, const ManifestFile& recorded) {
    std::error_code ec;
    const fs::path fs_path(ToFsPath(path));
    // symlink_status makes a symbolic link fail even when its target would match. The size is
    // compared before hashing, so a file of another length is never read.
    const fs::file_status st = fs::symlink_status(fs_path, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const uintmax_t size = fs::file_size(fs_path, ec);
    if (ec || size != recorded.size) return false;
    const std::optional<std::string> hash = Sha256OfFile(path);
    return hash && *hash == recorded.sha256;
}

bool MatchesAnyRecord(const RecordsByPath& records, const std::string& key, const std::string& path) {
    const auto [first, last] = records.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (FileMatches(path, it->second)) return true;
    return false;
}

// "BigMod/gamedata/fix.ltx" gives "BigMod". With no '/', find returns npos and the whole path
// comes back, as for a loose "readme.txt".
std::string TopFolderOf(const std::string& path) { return path.substr(0, path.find('/')); }

std::string ManifestPathFor(const std::string& id) {
    // Sha256Hex gives 64 hex characters, so every manifest name is 64 + 9 characters long, which
    // ReadAllManifests relies on.
    return std::string(kManifestFolder) + "/" + Sha256Hex(id) + ".manifest";
}

std::string ManifestText(const InstallManifest& manifest) {
    std::string text;
    text += kHeader;
    text += '\n';
    text += kIdKey;
    text += manifest.id;
    text += '\n';
    // Archive lines go before all file lines because ParseManifest rejects an archive line that
    // follows a file. Digests that are not 64 lower-case hex digits are dropped.
    for (const std::string& archive : manifest.archives) {
        if (!IsHexDigest(archive)) continue;
        text += kArchiveKey;
        text += archive;
        text += '\n';
    }
    for (const ManifestFile& file : manifest.files) {
        if (file.path.find_first_of("\r\n") != std::string::npos || file.path.empty()) continue;
        text += std::to_string(file.size);
        text += ' ';
        text += file.sha256;
        text += ' ';
        text += file.path;
        text += '\n';
    }
    return text;
}

std::optional<InstallManifest> ParseManifest(std::string_view text) {
    InstallManifest manifest;
    size_t line_no = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A manifest always ends its last line: one without it was cut.
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // From here on, line_no holds the 1-based number of the current line: 1 for the header, 2
        // for the id line.
        if (line_no++ == 0) {
            if (line != kHeader) return std::nullopt;
            continue;
        }
        if (line_no == 2) {
            if (line.substr(0, kIdKey.size()) != kIdKey) return std::nullopt;
            manifest.id = std::string(line.substr(kIdKey.size()));
            continue;
        }
        if (line.substr(0, kArchiveKey.size()) == kArchiveKey) {
            const std::string archive(line.substr(kArchiveKey.size()));
            if (!IsHexDigest(archive) || !manifest.files.empty()) return std::nullopt;
            manifest.archives.push_back(archive);
            continue;
        }
        const size_t space1 = line.find(' ');
        if (space1 == std::string_view::npos || space1 == 0) return std::nullopt;
        const size_t space2 = line.find(' ', space1 + 1);
        if (space2 == std::string_view::npos || space2 + 1 >= line.size()) return std::nullopt;
        ManifestFile file;
        uint64_t size = 0;
        for (char c : line.substr(0, space1)) {
            // The bound is checked before multiplying, so size * 10 + 9 can never wrap. A digit
            // string near UINT64_MAX is rejected rather than truncated.
            if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return std::nullopt;
            size = size * 10 + static_cast<uint64_t>(c - '0');
        }
        file.size = size;
        file.sha256 = std::string(line.substr(space1 + 1, space2 - space1 - 1));
        if (!IsHexDigest(file.sha256)) return std::nullopt;
        // The path is everything after the second space, spaces included: "12 <hash> My Mod/a
        // b.txt" records size 12 and path "My Mod/a b.txt".
        file.path = std::string(line.substr(space2 + 1));
        manifest.files.push_back(std::move(file));
    }
    // Empty text or a header alone is no manifest. A header and an id line with no files is one.
    if (line_no < 2) return std::nullopt;
    return manifest;
}

namespace {
std::optional<InstallManifest> ReadManifestFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ParseManifest(text.str());
}
}  // namespace

std::optional<InstallManifest> ReadManifest(const std::string& id) {
    std::optional<InstallManifest> manifest = ReadManifestFile(ToFsPath(ManifestPathFor(id)));
    // A file of another id under this name would be a hash collision or a
    // hand-made file: not this entry's record.
    if (manifest && manifest->id != id) return std::nullopt;
    return manifest;
}

std::vector<InstallManifest> ReadAllManifests() {
    std::vector<InstallManifest> all;
    std::error_code ec;
    for (fs::directory_iterator it(ToFsPath(kManifestFolder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != 64 + 9 || name.compare(64, 9, ".manifest") != 0) continue;
        // A manifest is kept only if its file name is the one its own id maps to, so a renamed or
        // copied file is not read as another entry's record.
        if (std::optional<InstallManifest> manifest = ReadManifestFile(it->path());
            manifest && it->path().filename() == fs::path(ManifestPathFor(manifest->id)).filename())
            all.push_back(std::move(*manifest));
    }
    return all;
}

bool WriteManifest(const InstallManifest& manifest) {
    std::error_code ec;
    fs::create_directories(ToFsPath(kManifestFolder), ec);
    const ReplaceResult written = ReplaceFileContents(ManifestPathFor(manifest.id), ManifestText(manifest));
    if (!written.ok) std::fprintf(stderr, "install manifest of %s not written: %s\n", manifest.id.c_str(), written.error.c_str());
    return written.ok;
}

bool RemoveManifest(const std::string& id) {
    std::error_code ec;
    // fs::remove reports no error when the file does not exist, so a missing manifest returns
    // true.
    fs::remove(ToFsPath(ManifestPathFor(id)), ec);
    return !ec;
}
