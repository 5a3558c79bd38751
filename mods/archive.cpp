// Archive installation: a mod's zip is unpacked into "available_addons".
//
// The steps, one module each:
// - zip_directory.h: the central directory, read from bytes (pure, fuzzed);
// - zip_reader.h: a zip on the disk read through it and through libarchive;
// - install_plan.h: the first pass, the path policy: every archive of a set
//   is read for its headers only, and everything that can be checked
//   without the data (names, types, sizes, clashes, free space) is checked;
// - archive_writer.h: the second pass writes the files into a dot-named
//   staging folder inside "available_addons";
// - archive_placement.h: only when every archive was written whole are the
//   finished mod folders put in place (merged into those already there).
// A failure or a cancel at any point removes the staging folder, so nothing
// half-installed is ever listed as a mod.
#include "mods/archive.h"

#include "mods/archive_placement.h"
#include "mods/archive_writer.h"
#include "mods/game_folder_lock.h"
#include "mods/install_failure.h"
#include "mods/install_plan.h"
#include "mods/installed_mods.h"
#include "mods/mod_folders.h"
#include "mods/zip_reader.h"
#include "platform/paths.h"

#include <cstdio>
#include <set>

using namespace archive_install;

namespace {

// The first pass over the set: plan every archive, then check the space.
Failure PlanSet(const std::vector<std::string>& archives, const InstallOptions& options, Plan& plan) {
    PathTable table;
    for (size_t i = 0; i < archives.size(); ++i) {
        const ZipListing listing = ListZip(ToFsPath(archives[i]), options.cancel);
        if (Failure f = PlanArchive(archives[i], listing, i, table, plan)) return f;
    }
    return CheckFreeSpace(plan, options.reserve_bytes);
}

// The second pass: the whole set into a new staging folder (none when the
// set holds no entry). On failure nothing of it is left.
Failure WriteSet(const Plan& plan, const InstallOptions& options, std::string& staging, WrittenFiles& written) {
    if (EntryCount(plan) > 0)
        if (Failure f = MakeStaging(staging)) return f;
    for (const ArchivePlan& ap : plan.archives) {
        if (Failure f = WriteArchive(ap, staging, options, written)) {
            RemoveTree(staging);
            return f;
        }
    }
    if (Cancelled(options)) {
        if (!staging.empty()) RemoveTree(staging);
        return CancelledFailure();
    }
    return {};
}

// One run over the set: plan, check the space, write, place.
InstallResult Install(const std::vector<std::string>& archives, const InstallOptions& options) {
    const Utf8NamesOnThisThread utf8_names;
    InstallResult result;
    auto finish = [&](Failure f) {
        std::fflush(stdout);
        result.reason = f.reason;
        result.cancelled = f.cancelled;
        return result;
    };
    if (options.progress) {
        SetProgress(options.progress->current_entry, 0);
        if (options.progress->changed) options.progress->changed();
    }
    if (ModsManagedElsewhere()) {
        std::printf("Not installed: %s\n", kManagedElsewhereReason);
        return finish(Fail(Reason::managed_elsewhere));
    }
    Plan plan;
    if (Failure f = PlanSet(archives, options, plan)) return finish(f);
    std::string staging;
    WrittenFiles written;
    if (Failure f = WriteSet(plan, options, staging, written)) return finish(f);
    if (Failure f = PlaceAndRecord(staging, options.entry_id, options.archive_sha256, std::move(written), result.folders)) return finish(f);

    RefreshInstalledMods();
    for (const ArchivePlan& ap : plan.archives)
        if (std::remove(ap.fs_path.c_str()) != 0) std::printf("Warning: Could not delete archive file %s\n", ap.path.c_str());
    std::fflush(stdout);
    result.ok = true;
    return result;
}

}  // namespace

std::vector<std::string> ArchiveTopFolders(const std::vector<std::string>& archives) {
    std::set<std::string> folders;
    for (const std::string& archive : archives) {
        const auto directory = ReadZipDirectoryOfFile(ToFsPath(archive));
        if (!directory) continue;
        for (const ZipDirectoryEntry& e : directory->entries) {
            std::string folder = ZipTopFolder(e.name);
            if (!folder.empty()) folders.insert(std::move(folder));
        }
    }
    return {folders.begin(), folders.end()};
}

InstallResult InstallArchives(const std::vector<std::string>& archives, const InstallOptions& options) {
    return Install(archives, options);
}
