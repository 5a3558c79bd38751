#pragma once
// Archive installation: extracts a mod's zip into "available_addons".
// The entry point; the steps are zip_directory.h, zip_reader.h,
// install_plan.h, archive_writer.h and archive_placement.h.
#include <atomic>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

// Counters the installer writes while it runs (the catalogue entry's
// current_entry and entry_count); the frame thread reads them.
struct ExtractProgress {
    std::atomic<int>* current_entry = nullptr;
    std::atomic<int>* entry_count = nullptr;
};

// How one installation run is steered.
struct InstallOptions {
    ExtractProgress* progress = nullptr;
    // Set by another thread to stop the run: it ends within a second, leaves
    // nothing installed and keeps the archives.
    const std::atomic<bool>* cancel = nullptr;
    // The catalogue entry being installed: its manifest says what its
    // previous installation brought (those files may go) and is replaced by
    // this one's. Empty: nothing is recorded and nothing but replaced files goes.
    std::string entry_id;
    // Room left free on the disk: an installation that would leave less is
    // refused before anything is written. Unset: the launcher's reserve
    // (the larger of 1 GiB and 2 % of the disk).
    std::optional<uint64_t> reserve_bytes;
    // Called on the installing thread as each entry's writing begins (1 for
    // the first), before the entry is read (a test holds the run there).
    std::function<void(int entry)> on_entry;
};

struct InstallResult {
    bool ok = false;
    bool cancelled = false;            // stopped through InstallOptions::cancel
    // Short, for the player, when !ok: "not a zip archive", "damaged archive",
    // "unsafe path in archive", "unsupported entry in archive", "encrypted
    // archive", "conflicting names in archive", "disk full", "cancelled",
    // "cannot write the mod's files".
    std::string reason;
    std::vector<std::string> folders;  // the mod folders put in place (names below available_addons)
};

// Installs one mod from its archives into "available_addons": the volumes of
// a set first and the main archive last, a later archive's file replacing an
// earlier one's on the same path. Every archive's headers are checked before
// anything is written (names that leave the folder or cannot be written,
// links, devices, encrypted entries, impossible sizes, two entries on one
// path, free space for the sum of the sizes); folders whose names differ only
// in ASCII case become the spelling seen first, two files that differ only in
// case are refused. The set is written into a dot-named staging folder, then
// merged into the mod folders already there, wherever they are (in
// available_addons, or in the engine's mod folder while enabled): a file of
// the archive replaces the file of the same path, everything else stays,
// except the files the entry's previous installation brought that this one
// lacks (and the player did not change). Each folder's new state is built
// beside the old one (hard links to what stays) and swapped in with two
// renames, so a kill leaves either version whole, never a mix. The files put
// in place are recorded in the entry's manifest. On success the archives are
// deleted and the installed-mods list rebuilt; on any failure or cancel
// nothing of this run is left and the archives stay for another try.
InstallResult InstallArchives(const std::vector<std::string>& archives, const InstallOptions& options);

// The mod folders the archives' entries lie in (their first path
// components), as the zip directories name them; what cannot be read adds
// nothing.
std::vector<std::string> ArchiveTopFolders(const std::vector<std::string>& archives);

// Creates the folder and every missing parent; true when all exist afterwards.
bool MakeDirectoryPath(const std::string& path);

