#pragma once
// The second pass of an archive installation: the planned entries are
// written into a dot-named staging folder inside "available_addons", with
// progress, a cancel between entries and blocks, and the files' sizes and
// hashes for the manifest. The caller removes the staging folder on any
// failure or cancel, so nothing half-installed is ever listed as a mod; only
// a set written whole is put in place (archive_placement.h).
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

// Writes one planned archive below `staging`; `buffer` is the read buffer
// (kBufferSize bytes), shared by the set's archives.
Failure WriteArchive(const ArchivePlan& ap, const std::string& staging, const InstallOptions& options,
                     std::vector<char>& buffer, WrittenFiles& written_files);

}  // namespace archive_install
