#pragma once
// What an archive installation is given and what it answers (see
// InstallArchives in archive.h), shared by its steps.
#include "mods/reason.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Counters the installer writes while it runs: the entry being written
// (from 1) and how many the archive has.
struct ExtractProgress {
    std::atomic<int>* current_entry = nullptr;
    std::atomic<int>* entry_count = nullptr;
    // Called on the installer's thread after either counter changed (the
    // download's job copies them into its record). May be empty.
    std::function<void()> changed;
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
    // The catalogue's SHA-256 of the archives (as the entry's manifest keeps
    // them: volumes in order, then the main one, lower-case hex); may be empty.
    std::vector<std::string> archive_sha256;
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
    // When !ok: not_a_zip, damaged_archive, unsafe_path, unsupported_entry,
    // encrypted_archive, conflicting_names, disk_full, cancelled,
    // cannot_write_mod, managed_elsewhere or game_running.
    Why reason;
    std::vector<std::string> folders;  // the mod folders put in place (names below available_addons)
};
