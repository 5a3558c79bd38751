#pragma once
// Archive installation: extracts a mod's zip into "available_addons".
#include <atomic>
#include <string>
#include <vector>

// Counters the installer writes while it runs (the catalogue entry's
// current_entry and entry_count); the frame thread reads them.
struct ExtractProgress {
    std::atomic<int>* current_entry = nullptr;
    std::atomic<int>* entry_count = nullptr;
};

// True when every entry was extracted; the archive is then deleted and the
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
    std::string reason;                // short, for the player, when !ok ("not a zip archive", "disk full")
    std::vector<std::string> folders;  // the mod folders put in place (names below available_addons)
};

// Installs one mod from its archives into "available_addons": the volumes of
// a set first and the main archive last, a later archive's file replacing an
// earlier one's on the same path. On success the archives are deleted and the
// installed-mods list rebuilt; on any failure nothing of this run is left in
// "available_addons" and the archives stay for another try.
InstallResult InstallArchives(const std::vector<std::string>& archives, const InstallOptions& options);

// Creates the folder and every missing parent; true when all exist afterwards.
bool MakeDirectoryPath(const std::string& path);
