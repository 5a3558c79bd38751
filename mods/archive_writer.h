#pragma once
// The second pass of an archive installation: the planned entries are
// written into a dot-named staging folder inside "available_addons", with
// progress, a cancel between entries and blocks, and the files' sizes and
// hashes for the manifest. An archive's entries are split into contiguous
// runs of about equal size, each decoded and written by a writer thread of
// its own with its own reader; the first failure stops the others. The
// caller removes the staging folder on any failure or cancel, so nothing
// half-installed is ever listed as a mod; only a set written whole is put
// in place (archive_placement.h).
#include "mods/install_failure.h"
#include "mods/install_plan.h"
#include "mods/manifest.h"

#include <map>
#include <string>
#include <vector>

namespace archive_install {

// The reason for a write that failed with `error` (errno).
Reason WriteErrorReason(int error);

// Makes the staging folder ("available_addons/<build prefix>XXXXXX", and
// "available_addons" itself when missing); fills `staging`.
Failure MakeStaging(std::string& staging);

// What the set wrote, keyed by folded path (a later archive's file replaces
// an earlier one's): the new manifest.
using WrittenFiles = std::map<std::string, ManifestFile>;

// Writes one planned archive below `staging` (its folders first, then its
// files on options.writers writers).
Failure WriteArchive(const ArchivePlan& ap, const std::string& staging, const InstallOptions& options,
                     WrittenFiles& written_files);

// The number of writers for an archive of `entries`: options.writers, or
// when 0 one per core, but no more than the archive's size is worth (a
// small archive is written by one).
size_t WriterCount(const InstallOptions& options, const std::vector<PlannedEntry>& entries);

// Where each writer's run of `entries` begins (the first at 0, ascending,
// at most `writers` of them, no run empty): contiguous runs of about equal
// weight, an entry weighing its size plus a fixed cost for the file.
std::vector<size_t> SplitIntoRuns(const std::vector<PlannedEntry>& entries, size_t writers);

}  // namespace archive_install
