// The profile code and file: writing them, and reading them back with every
// length, count and byte checked (both come from other players).
#include "profiles/profile_share.h"

#include "config/text_util.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/paths.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>

namespace {

// --- the list's bytes --------------------------------------------------

void PutU8(std::string& out, size_t n) { out += static_cast<char>(n & 0xff); }
// Writes the low 16 bits of n, high byte first; e.g. 300 gives the bytes 0x01 0x2c. Bits above 16
// are lost to the mask in PutU8, so callers must keep n below 65536.
void PutU16(std::string& out, size_t n) {
    PutU8(out, n >> 8);
    PutU8(out, n);
}

// Only lowercase hex counts. An uppercase manifest is refused by GoodShared and shared as unknown
// by ShareableProfile, while HexOf's output always passes.
bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsHex(std::string_view s) { return std::all_of(s.begin(), s.end(), HexDigit); }

// The first 8 bytes of a manifest hash, when it has them.
std::optional<std::string> PrefixBytes(const std::string& hex) {
    // Fewer than 16 leading hex digits gives nullopt, so ListBytes writes flag 0 and no hash;
    // digits past the first 16 are never read.
    if (hex.size() < 2 * kManifestPrefixBytes || !IsHex(hex.substr(0, 2 * kManifestPrefixBytes))) return std::nullopt;
    std::string bytes;
    // Each pair of digits becomes one byte, e.g. "3f" gives 63. The pairs were checked as hex
    // above, so stoi cannot throw here.
    for (size_t i = 0; i < kManifestPrefixBytes; ++i) bytes += static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Gives two lowercase digits per byte, high nibble first. The 8 prefix bytes give the 16 digits
// GoodShared expects of a code's manifest.
std::string HexOf(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Reads the list; every read is checked against what is left.
class Reader {
public:
    // Holds a view, not a copy, so the bytes passed in must outlive the Reader.
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool U8(size_t& n) {
        if (rest_.empty()) return false;
        n = static_cast<unsigned char>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    // Big-endian like PutU16: the bytes 0x01 0x2c read as 300.
    bool U16(size_t& n) {
        size_t high = 0, low = 0;
        if (!U8(high) || !U8(low)) return false;
        n = high << 8 | low;
        return true;
    }
    // Fails without moving when fewer than n bytes remain, so a length larger than the rest of the
    // list is caught here.
    bool Bytes(size_t n, std::string& out) {
        if (rest_.size() < n) return false;
        out.assign(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return true;
    }
    // A u8 length, then that many bytes. This is the shape of the name, id and version fields, so
    // each holds at most 255 bytes.
    bool Text8(std::string& out) {
        size_t n = 0;
        return U8(n) && Bytes(n, out);
    }
    bool AtEnd() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// A text that can stand on one line of the launcher's files and be shown:
// valid UTF-8 (ToUtf8 would read anything else as cp1251), no control bytes.
bool ShowableText(std::string_view s) {
    // Tab and newline count as control bytes, so no value can break a line of the file format.
    return IsValidUtf8(s) && std::none_of(s.begin(), s.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
           });
}

bool GoodAddress(std::string_view a) { return a.size() <= kMaxCatalogueAddress && ShowableText(a); }
// Trim(n) == n refuses leading or trailing spaces, which the file parser would strip. 255 is the
// most a u8 length can carry.
bool GoodName(std::string_view n) { return !n.empty() && n.size() <= 255 && ShowableText(n) && Trim(n) == n; }
bool GoodId(std::string_view id) { return !id.empty() && id.size() <= 255 && ShowableText(id) && Trim(id) == id; }
// Unlike names and ids, a version may be empty; the file then omits its line.
bool GoodVersion(std::string_view v) { return v.size() <= 255 && ShowableText(v) && Trim(v) == v; }

// The same checks for a code's and a file's list, so neither can hand the
// import anything the other could not.
bool GoodShared(const SharedProfile& s, size_t manifest_digits) {
    // Checks decoded values, not bytes: an empty catalogue passes and a duplicated id fails. A
    // manifest must be empty or exactly manifest_digits lowercase hex digits (16 for a code, 64
    // for a file).
    if (!GoodAddress(s.catalogue) || !GoodName(s.name) || s.mods.size() > kMaxSharedMods) return false;
    std::set<std::string> ids;
    for (const SharedMod& m : s.mods) {
        if (!GoodId(m.id) || !GoodVersion(m.version) || !ids.insert(m.id).second) return false;
        if (!m.manifest.empty() && (m.manifest.size() != manifest_digits || !IsHex(m.manifest))) return false;
    }
    return true;
}

// Lengths are written without being checked, so this relies on ShareableProfile having bounded
// every field.
std::string ListBytes(const SharedProfile& s) {
    std::string out;
    PutU16(out, s.catalogue.size());
    out += s.catalogue;
    PutU8(out, s.name.size());
    out += s.name;
    PutU16(out, s.mods.size());
    for (const SharedMod& m : s.mods) {
        PutU8(out, m.id.size());
        out += m.id;
        PutU8(out, m.version.size());
        out += m.version;
        // A manifest that does not start with 16 hex digits goes out with flag 0, as unknown. A
        // 64-digit one is cut to its first 16.
        const std::optional<std::string> prefix = PrefixBytes(m.manifest);
        PutU8(out, prefix ? 1 : 0);
        if (prefix) out += *prefix;
    }
    return out;
}

bool ReadMod(Reader& in, SharedMod& m) {
    size_t flags = 0;
    // Any flags value other than 0 or 1 makes the list damaged.
    if (!in.Text8(m.id) || !in.Text8(m.version) || !in.U8(flags) || flags > 1) return false;
    std::string prefix;
    if (flags == 1) {
        if (!in.Bytes(kManifestPrefixBytes, prefix)) return false;
        // The 8 bytes come back as 16 lowercase digits, so a decoded manifest is only the prefix
        // of the original hash.
        m.manifest = HexOf(prefix);
    }
    return true;
}

SharedRead ParseList(std::string_view bytes) {
    Reader in(bytes);
    SharedProfile s;
    size_t address_length = 0, count = 0;
    // The address bound is checked before its bytes are copied, so a length up to 65535 never
    // copies more than kMaxCatalogueAddress bytes.
    if (!in.U16(address_length) || address_length > kMaxCatalogueAddress || !in.Bytes(address_length, s.catalogue) ||
        !in.Text8(s.name) || !in.U16(count))
        return {std::nullopt, ShareError::damaged};
    // The count is checked before resize, so at most kMaxSharedMods entries are ever allocated; a
    // larger count is too_large, not damaged.
    if (count > kMaxSharedMods) return {std::nullopt, ShareError::too_large};
    s.mods.resize(count);
    for (SharedMod& m : s.mods)
        if (!ReadMod(in, m)) return {std::nullopt, ShareError::damaged};
    // Bytes after the last mod make the list damaged. So do texts that GoodShared refuses: invalid
    // UTF-8, duplicate ids or padded names.
    if (!in.AtEnd() || !GoodShared(s, 2 * kManifestPrefixBytes)) return {std::nullopt, ShareError::damaged};
    return {std::move(s), ShareError::none};
}

// --- zlib and base64url ------------------------------------------------

// The largest list a code can hold (every field at its bound); a stream
// that inflates past it is refused before more is kept.
constexpr size_t kMaxListBytes = 2 + kMaxCatalogueAddress + 1 + 255 + 2 + kMaxSharedMods * (1 + 255 + 1 + 255 + 1 + 8);

std::string Deflate(const std::string& bytes) {
    // compressBound is zlib's worst-case output size; compress2 rewrites size to the real length,
    // which the resize keeps.
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  bytes.size(), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// One whole zlib stream and nothing after it; nullopt for anything else or
// past kMaxListBytes.
std::optional<std::string> Inflate(std::string_view stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    // The buffer is one byte larger than the biggest list. A stream that would exceed
    // kMaxListBytes either runs out of room before Z_STREAM_END or reports produced above the
    // limit, and is refused.
    std::string out(kMaxListBytes + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // This is a single call with Z_FINISH and no loop, so the whole output must fit the buffer at
    // once.
    const int result = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    // avail_in == 0 refuses bytes after the stream's end; Z_STREAM_END also means zlib's checksum
    // matched.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0 && produced <= kMaxListBytes;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    out.resize(produced);
    return out;
}

std::string Base64Url(const std::string& bytes) {
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // sodium_base64_encoded_len counts the terminating nul, e.g. 3 bytes give 5. The resize at
    // that nul drops it.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.find('\0'));
    return out;
}

std::optional<std::string> FromBase64Url(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Three bytes per four characters plus room for a partial group. For example, 10 characters
    // allow 10 bytes, of which at most 7 decode.
    std::string out(text.size() * 3 / 4 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // With no ignore set, any stray character stops decoding early. The end check then makes the
    // code damaged.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// "VLP<digits>:" at the start: the format number, or -1 without the prefix.
int CodeFormat(std::string_view code, size_t& body_start) {
    const std::string_view prefix = kProfileCodePrefix;
    if (code.substr(0, prefix.size()) != prefix) return -1;
    size_t i = prefix.size();
    int format = 0;
    // At most 6 digits are read, so the format fits an int. "VLP1:abc" gives 1 with body_start 5,
    // while "VLP:" (no digit) or a bare "VLP1" (no colon) gives -1.
    while (i < code.size() && i < prefix.size() + 6 && code[i] >= '0' && code[i] <= '9')
        format = format * 10 + (code[i++] - '0');
    if (i == prefix.size() || i >= code.size() || code[i] != ':') return -1;
    body_start = i + 1;
    return format;
}

// A code as pasted from a chat: line breaks and spaces a message wrap or a
// copy put in are dropped.
std::string WithoutSpaces(std::string_view text) {
    // Spaces are dropped everywhere, also inside the base64url text, whose alphabet has none.
    std::string out;
    for (char c : text)
        if (!IsClassicSpace(c)) out += c;
    return out;
}

bool Starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A profile's name as a code carries it: UTF-8, no control bytes, at most
// 255 bytes (cut between two characters).
std::string ShareableName(const std::string& name) {
    // Cp1251ToUtf8 converts the stored name before it is measured and filtered.
    const std::string utf8 = Cp1251ToUtf8(name);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t length = DecodeUtf8(utf8, i, cp);
        // A zero length from DecodeUtf8 ends the copy, and so does a character that would pass 255
        // bytes. The cut therefore falls between characters: 254 bytes followed by a 2-byte
        // character stop at 254.
        if (length == 0 || out.size() + length > 255) break;
        // Control characters are skipped, not copied, so they use none of the 255 bytes.
        if (cp >= 0x20 && cp != 0x7f) out.append(utf8, i, length);
        i += length;
    }
    out = Trim(out);
    // A name left empty after trimming becomes "?", so GoodName's non-empty rule holds for the
    // result.
    return out.empty() ? std::string("?") : out;
}

}  // namespace

const char* ShareErrorKey(ShareError error) {
    // The empty key for none is also what any value outside the enum gets, through the return
    // after the switch.
    switch (error) {
    case ShareError::none: return "";
    case ShareError::empty: return "ui_launcher_share_error_empty";
    case ShareError::damaged: return "ui_launcher_share_error_damaged";
    case ShareError::too_large: return "ui_launcher_share_error_too_large";
    case ShareError::newer_format: return "ui_launcher_share_error_newer";
    case ShareError::not_found: return "ui_launcher_share_error_not_found";
    case ShareError::cannot_write: return "ui_launcher_share_error_cannot_write";
    case ShareError::no_profile: return "ui_launcher_share_error_no_profile";
    }
    return "";
}

SharedProfile ShareableProfile(const Profile& profile, const std::string& catalogue, int* left_out) {
    // A catalogue address that GoodAddress refuses is replaced by an empty one instead of failing
    // the export.
    SharedProfile s{GoodAddress(catalogue) ? catalogue : std::string(), ShareableName(profile.name), {}};
    std::set<std::string> ids;
    int without_entry = 0;
    // A repeated id keeps its first entry and is not counted in left_out. A manifest is kept only
    // as 64 lowercase hex digits; otherwise the mod is shared with an unknown manifest.
    for (const ProfileMod& m : profile.mods) {
        // A mod placed by hand has no catalogue entry to name; an id or
        // version no code could carry is left out the same way.
        if (!GoodId(m.id) || !GoodVersion(m.version)) ++without_entry;
        else if (ids.insert(m.id).second) s.mods.push_back({m.id, m.version, m.manifest.size() == 64 && IsHex(m.manifest) ? m.manifest : ""});
        // The loop stops once kMaxSharedMods mods are kept; later mods are neither shared nor
        // counted in left_out.
        if (s.mods.size() == kMaxSharedMods) break;
    }
    if (left_out) *left_out = without_entry;
    return s;
}

std::string ProfileCode(const SharedProfile& shared) {
    // The format number comes from kProfileCodeFormat, e.g. "VLP1:" followed by the base64url
    // text.
    return std::string(kProfileCodePrefix) + std::to_string(kProfileCodeFormat) + ":" +
           Base64Url(Deflate(ListBytes(shared)));
}

SharedRead DecodeProfileCode(std::string_view pasted) {
    // The size limit applies to the text as pasted, spaces included, before any copy is made.
    if (pasted.size() > kMaxProfileCodeBytes) return {std::nullopt, ShareError::too_large};
    const std::string code = WithoutSpaces(pasted);
    if (code.empty()) return {std::nullopt, ShareError::empty};
    size_t body = 0;
    const int format = CodeFormat(code, body);
    if (format < 0) return {std::nullopt, ShareError::damaged};
    // A higher format is reported as newer_format. A lower one, such as 0, has no reader here and
    // counts as damaged.
    if (format > kProfileCodeFormat) return {std::nullopt, ShareError::newer_format};
    if (format != kProfileCodeFormat) return {std::nullopt, ShareError::damaged};
    const std::optional<std::string> stream = FromBase64Url(std::string_view(code).substr(body));
    if (!stream) return {std::nullopt, ShareError::damaged};
    const std::optional<std::string> list = Inflate(*stream);
    if (!list) return {std::nullopt, ShareError::damaged};
    return ParseList(*list);
}

std::string SharedProfileText(const SharedProfile& s) {
    // Empty version and manifest lines are left out, and the parser leaves those fields empty.
    // Writing a profile GoodShared accepts and parsing the text gives back the same SharedProfile.
    std::string out = std::string(kProfileFileHeader) + " " + std::to_string(kProfileCodeFormat) + "\n";
    out += "catalogue = " + s.catalogue + "\n";
    out += "name = " + s.name + "\n";
    for (const SharedMod& m : s.mods) {
        out += "[mod]\nid = " + m.id + "\n";
        if (!m.version.empty()) out += "version = " + m.version + "\n";
        if (!m.manifest.empty()) out += "manifest = " + m.manifest + "\n";
    }
    return out;
}

SharedRead ParseSharedProfileFile(std::string_view text) {
    if (text.size() > kMaxProfileFileBytes) return {std::nullopt, ShareError::too_large};
    const std::vector<std::string> lines = SplitLines(text);
    const std::string header = std::string(kProfileFileHeader) + " ";
    if (lines.empty() || !Starts(lines[0], header)) return {std::nullopt, ShareError::damaged};
    // At most 6 digits are accepted, so the stoi calls below cannot overflow an int.
    const std::string format = Trim(std::string_view(lines[0]).substr(header.size()));
    if (format.empty() || format.size() > 6 || !std::all_of(format.begin(), format.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {std::nullopt, ShareError::damaged};
    if (std::stoi(format) > kProfileCodeFormat) return {std::nullopt, ShareError::newer_format};
    if (std::stoi(format) != kProfileCodeFormat) return {std::nullopt, ShareError::damaged};
    SharedProfile s;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Lines are trimmed, so indentation and spaces around keys and values are ignored; blank
        // lines are skipped.
        const std::string line = Trim(lines[i]);
        if (line.empty()) continue;
        if (line == "[mod]") {
            // A [mod] past kMaxSharedMods is too_large and is refused before its entry is added.
            if (s.mods.size() == kMaxSharedMods) return {std::nullopt, ShareError::too_large};
            s.mods.emplace_back();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return {std::nullopt, ShareError::damaged};
        const std::string key = Trim(std::string_view(line).substr(0, eq));
        const std::string value = Trim(std::string_view(line).substr(eq + 1));
        // Before the first [mod], only catalogue and name are known keys. After it, id, version
        // and manifest fill the latest mod. An unknown key, or one already set in the same
        // section, is damaged.
        std::string* field = s.mods.empty() ? (key == "catalogue" ? &s.catalogue : key == "name" ? &s.name : nullptr)
                             : key == "id"      ? &s.mods.back().id
                             : key == "version" ? &s.mods.back().version
                             : key == "manifest" ? &s.mods.back().manifest
                                                 : nullptr;
        if (!field || !field->empty()) return {std::nullopt, ShareError::damaged};
        *field = value;
    }
    // File manifests must be full 64-digit hashes. A mod section without an id also fails here.
    if (!GoodShared(s, 64)) return {std::nullopt, ShareError::damaged};
    return {std::move(s), ShareError::none};
}

SharedRead ReadSharedProfile(const std::string& code_or_path) {
    // Any trimmed text starting with the code prefix goes to the code decoder, never to the file
    // reader.
    const std::string given = Trim(code_or_path);
    if (given.empty()) return {std::nullopt, ShareError::empty};
    if (Starts(given, kProfileCodePrefix)) return DecodeProfileCode(given);
    std::error_code ec;
    const std::string path = ToFsPath(given);
    if (!FileExists(path)) return {std::nullopt, ShareError::not_found};
    std::string text;
    // The size first: a large file is never read whole.
    if (std::filesystem::file_size(path, ec) > kMaxProfileFileBytes || ec) return {std::nullopt, ShareError::too_large};
    // A read that fails after the size check also reports not_found.
    if (!ReadWholeFile(path, text)) return {std::nullopt, ShareError::not_found};
    return ParseSharedProfileFile(text);
}

std::string SharedProfileFilePath(const std::string& name) {
    std::string safe;
    // Slashes, backslashes and control bytes become '_', so the name gives one file name without
    // folder parts.
    for (char c : name) safe += c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ? '_' : c;
    // An empty or dot-led name gets a leading '_': "" becomes "_" and ".." becomes "_..".
    if (safe.empty() || safe[0] == '.') safe = "_" + safe;
    return std::string(kSharedProfilesFolder) + "/" + FitFileName(safe + ".txt");
}

ProfileExport ExportProfile(const std::string& key, const std::string& catalogue) {
    ProfileExport made;
    std::optional<Profile> profile = ReadProfile(key);
    if (!profile) {
        made.error = ShareError::no_profile;
        return made;
    }
    // The active profile's record is brought up to date at a switch; its
    // mods are the ones enabled now.
    if (key == ActiveProfileKey()) profile->mods = CurrentState(key, profile->name, {}, "").mods;
    const SharedProfile shared = ShareableProfile(*profile, catalogue, &made.left_out);
    made.code = ProfileCode(shared);
    const std::string relative = SharedProfileFilePath(profile->name);
    // The path is made absolute for the player; the file itself is written relative to the game
    // folder below.
    made.file_path = GetGameRoot() + "/" + relative;
    // The code is already filled, so it stays available to the caller even when this step sets
    // cannot_write.
    if (!MakeDirectoryPath(kSharedProfilesFolder) || !ReplaceFileContentsOrReport(relative, SharedProfileText(shared)))
        made.error = ShareError::cannot_write;
    return made;
}
