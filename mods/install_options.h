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

// Counters the installer writes while it runs, for the archive being
// written: how many of its entries have been begun (from 1; with several
// writers, summed across them) and how many it has, and the bytes written
// of all its files' bytes. Each only grows while one archive is written.
struct ExtractProgress {
    std::atomic<int>* current_entry = nullptr;
    std::atomic<int>* entry_count = nullptr;
    // Called after a counter changed (the download's job copies them into
    // its record), on whichever writer changed it, one call at a time: the
    // values a call reads are never below those an earlier call read. May
    // be empty.
    std::function<void()> changed;
    std::atomic<long long>* bytes_written = nullptr;  // may be null
    std::atomic<long long>* bytes_total = nullptr;    // may be null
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
    // Called on the writer that begins an entry, with the entry's number in
    // the order they are begun (as current_entry: 1 for the first), before
    // the entry is read (a test holds the run there).
    std::function<void(int entry)> on_entry;
    // How many writers decode and write an archive's entries at once, each
    // with its own reader on a contiguous run of them; 0: one per core.
    unsigned writers = 0;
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
