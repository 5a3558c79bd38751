#pragma once
// Archive installation: extracts a mod's zip into "available_addons".
#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Counters the installer writes while it runs (the catalogue entry's
// current_entry and entry_count); the frame thread reads them.
struct ExtractProgress {
    std::atomic<int>* current_entry = nullptr;
    std::atomic<int>* entry_count = nullptr;
};

// One archive on its own, merged into what "available_addons" holds: files
// replace files of the same path, files the archive lacks stay (volumes of a
// set handed over one call at a time keep each other's files). The archive is
// written into a staging folder first and checked whole before anything is
// written, so a refused or failed archive leaves nothing behind. True when
// every entry was extracted; the archive is then deleted and the
// installed-mods list rebuilt. Diagnostics go to standard output.
bool ExtractArchive(const std::string& archive, ExtractProgress* progress);

// How one installation run is steered.
struct InstallOptions {
    ExtractProgress* progress = nullptr;
    // Set by another thread to stop the run: it ends within a second, leaves
    // nothing installed and keeps the archives.
    const std::atomic<bool>* cancel = nullptr;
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
// each top-level mod folder is renamed into place, replacing a folder of the
// same name whole. On success the archives are deleted and the installed-mods
// list rebuilt; on any failure or cancel nothing of this run is left in
// "available_addons" and the archives stay for another try.
InstallResult InstallArchives(const std::vector<std::string>& archives, const InstallOptions& options);

// Creates the folder and every missing parent; true when all exist afterwards.
bool MakeDirectoryPath(const std::string& path);

// Called on the installing thread as each entry's writing begins (1 for the
// first), before the entry is read: a test holds the run at a known entry.
// An empty function removes the hook.
void SetExtractEntryHookForTesting(std::function<void(int entry)> hook);
