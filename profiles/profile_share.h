#pragma once
// Sharing a profile without a server: a short code that fits a chat message,
// and a plain-text file beside the game folder, both naming the profile and
// the catalogue entries it has enabled (profiles/profile_import reads them on
// the other side).
//
// The code (format 1):
//
//     VLP1:<base64url, no padding, of a zlib stream of the list below>
//
// The list, all lengths and counts big-endian:
//
//     u16 length, catalogue address (launcher.ini's mods_ini_link)
//     u8  length, profile name (UTF-8, 1 to 255 bytes)
//     u16 count of mods (at most kMaxSharedMods)
//     per mod:
//       u8 length, catalogue id (1 to 255 bytes)
//       u8 length, version (0 to 255 bytes)
//       u8 flags: 1 = the first 8 bytes of the manifest hash follow
//       8 bytes of the manifest's SHA-256 (only with flag 1)
//
// The address sits inside the compressed stream, so zlib's checksum covers it
// too: a damaged address is refused, never read as another catalogue. Nothing
// may follow the list, nor the zlib stream. Mods placed by hand have no
// catalogue id and are left out.
//
// The file holds the same list with the full hashes:
//
//     velmora-profile 1
//     catalogue = <address>
//     name = <name>
//     [mod]
//     id = <catalogue id>
//     version = <version>
//     manifest = <64 hex digits>
#include "profiles/profile.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kProfileCodePrefix = "VLP";
inline constexpr int kProfileCodeFormat = 1;
inline constexpr const char* kProfileFileHeader = "velmora-profile";
// Bounds on what is read from a code or a file (both are untrusted).
inline constexpr size_t kMaxSharedMods = 500;
inline constexpr size_t kMaxCatalogueAddress = 2048;
inline constexpr size_t kMaxProfileCodeBytes = 64 * 1024;
inline constexpr size_t kMaxProfileFileBytes = 1024 * 1024;
inline constexpr size_t kManifestPrefixBytes = 8;
// Where exports are written: a folder of the game folder, beside
// LauncherFiles, named so a player finds it.
inline constexpr const char* kSharedProfilesFolder = "shared_profiles";

struct SharedMod {
    std::string id;
    std::string version;
    std::string manifest;  // hex: 16 digits from a code, 64 from a file, empty when unknown
    bool operator==(const SharedMod&) const = default;
};

struct SharedProfile {
    std::string catalogue;  // the catalogue address it was made against
    std::string name;
    std::vector<SharedMod> mods;
    bool operator==(const SharedProfile&) const = default;
};

// Why a code or a file could not be read.
enum class ShareError {
    none,
    empty,          // nothing given
    damaged,        // not base64url, not a zlib stream, a broken layout, trailing bytes
    too_large,      // longer than any code or file this launcher makes, or a count past the bounds
    newer_format,   // made by a newer launcher
    not_found,      // neither a code nor a readable file
    cannot_write,   // the export's file could not be written
    no_profile,     // the profile to export is gone
};
// The key of the player's text for the error.
const char* ShareErrorKey(ShareError error);

struct SharedRead {
    std::optional<SharedProfile> profile;
    ShareError error = ShareError::none;
};

// The part of a profile that can be shared: its name (UTF-8, cut to 255
// bytes) and its mods with a catalogue id (each id once). `left_out` gets the
// number of mods without one (placed by hand).
SharedProfile ShareableProfile(const Profile& profile, const std::string& catalogue, int* left_out = nullptr);

// The code, and back. Encoding cuts manifests to their first 16 hex digits.
std::string ProfileCode(const SharedProfile& shared);
SharedRead DecodeProfileCode(std::string_view code);

// The file's text, and back.
std::string SharedProfileText(const SharedProfile& shared);
SharedRead ParseSharedProfileFile(std::string_view text);

// What the import field holds: a code (it starts with "VLP"), else the path
// of a file (relative paths from the game folder).
SharedRead ReadSharedProfile(const std::string& code_or_path);

// Where the export of a profile named `name` goes (relative to the game
// folder): shared_profiles/<name, fitted for a file name>.txt.
std::string SharedProfileFilePath(const std::string& name);

struct ProfileExport {
    ShareError error = ShareError::none;
    std::string code;
    std::string file_path;  // absolute, as the player would look for it
    int left_out = 0;       // mods without a catalogue id (placed by hand)
};

// Reads profile `key` (for the active one, the mods enabled now) and writes
// its file; the code and where the file is. Blocking: on a worker.
ProfileExport ExportProfile(const std::string& key, const std::string& catalogue);
