#pragma once
// Install manifests: which files each catalogue entry's installation put in
// place, so that an update removes only what the old version brought and an
// uninstall only the entry's own files. Files of other entries and files the
// player added stay.
//
// One small text file per entry in LauncherFiles/ModsManager/manifests/,
// named after the SHA-256 of the entry's id (any id fits a file name):
//
//     velmora-manifest 1
//     id=<catalogue id>
//     archive=<sha256 in hex>      (none, or one per archive the catalogue
//     ...                           hashed: the volumes in order, then the main one)
//     <size> <sha256 in hex> <path>
//     ...
//
// A path is relative to the mod folders' root ("BigMod/gamedata/fix.ltx"),
// '/' between components; it is the rest of its line. The file is written
// beside and renamed over, so it is always whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>


struct ManifestFile {
    std::string path;    // relative to the mod folders' root, '/' separators
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    bool operator==(const ManifestFile& o) const { return path == o.path && size == o.size && sha256 == o.sha256; }
};

struct InstallManifest {
    std::string id;
    // The catalogue's SHA-256 of the archives this installation came from
    // (volumes in order, then the main archive); empty when it named none.
    std::vector<std::string> archives;
    std::vector<ManifestFile> files;
};

// Incremental SHA-256 (OpenSSL's, which uses the CPU's SHA instructions).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, size_t size);
    std::string HexDigest();  // ends the hash

private:
    void* context_;
};

std::string Sha256Hex(std::string_view bytes);

// The hash of a file's contents; nullopt when it cannot be read whole.
std::optional<std::string> Sha256OfFile(const std::string& path);

// The file at `path` is still the one recorded (same size, same hash): not
// changed by the player since it was installed.
bool FileMatches(const std::string& path, const ManifestFile& recorded);

// Records keyed by path with ASCII case folded; a path may hold the records
// of two versions (an installation cut short between its swap and its record).
using RecordsByPath = std::unordered_multimap<std::string, ManifestFile>;

// The file at `path` is one of the records kept under `key`, unchanged.
bool MatchesAnyRecord(const RecordsByPath& records, const std::string& key, const std::string& path);

// The first component of a recorded path: the mod folder (or a loose file).
std::string TopFolderOf(const std::string& path);

// Where the manifest of `id` lives.
std::string ManifestPathFor(const std::string& id);

// Nullopt when there is none or it cannot be read as a manifest of `id`.
std::optional<InstallManifest> ReadManifest(const std::string& id);

// Every readable manifest in the folder.
std::vector<InstallManifest> ReadAllManifests();

// Replaces the manifest of manifest.id; false (reported on standard error)
// when it could not be written. A path holding a line break is never
// recorded (it could not be read back).
bool WriteManifest(const InstallManifest& manifest);

// Removes the manifest of `id` (nothing there is fine).
bool RemoveManifest(const std::string& id);

// The text a manifest is stored as, and back (tests, and the readers above).
std::string ManifestText(const InstallManifest& manifest);
std::optional<InstallManifest> ParseManifest(std::string_view text);
