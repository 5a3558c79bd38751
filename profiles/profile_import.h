#pragma once
// Importing a shared profile (a code or a file, profiles/profile_share): the
// plan of what the import would do with each mod, and the import itself: a
// new profile, then the missing mods downloaded one at a time through the
// catalogue's own download job, each with its own result. Runs on the frame
// thread: it starts jobs and hears their completions through the task queue.
#include "mods/catalogue.h"
#include "mods/reason.h"
#include "profiles/profile_share.h"

#include <string>
#include <vector>

// --- the plan -----------------------------------------------------------

enum class PlanState {
    download,       // in the catalogue, not installed: downloaded by the import
    installed,      // installed at the same version
    other_version,  // installed at another version (kept as it is)
    unknown,        // not in the catalogue: skipped
};

struct PlanLine {
    SharedMod mod;
    PlanState state = PlanState::unknown;
    std::string name;                // the catalogue's name (the id when unknown)
    std::string catalogue_version;   // the catalogue's version now
    std::string installed_version;   // as the registry recorded it
};

struct ImportPlan {
    SharedProfile shared;
    bool other_catalogue = false;  // made against another catalogue address than ours
    std::vector<PlanLine> lines;
};

// Each mod of `shared` against the catalogue as loaded (its entries' status
// says what is installed and at which version) and the installed manifests.
ImportPlan PlanImport(const SharedProfile& shared, const std::vector<DownloadManager::DownloadableMod>& catalogue,
                      const std::string& catalogue_address);

// --- the import ---------------------------------------------------------

enum class ImportResult {
    waiting,        // its download comes later
    downloading,
    installed,      // downloaded and installed by the import
    already_there,  // installed before, same version
    kept_other,     // installed before at another version, kept
    skipped,        // not in the catalogue
    failed,         // the download failed (see failure)
};

struct ImportLine {
    std::string id;
    std::string name;
    ImportResult result = ImportResult::waiting;
    Why failure;
};

struct ProfileImportState {
    bool running = false;   // the profile is being made, or downloads remain
    bool finished = false;  // every line has its result
    bool not_made = false;  // the profile could not be written: nothing was imported
    std::string profile_key;   // the profile made
    std::string profile_name;
    std::vector<ImportLine> lines;
    unsigned generation = 0;  // counts imports, so a late completion of an older one is dropped
};
extern ProfileImportState profile_import;

// Frame thread: makes the profile on a worker (named from the plan, a clash
// gets " (2)", " (3)", ...), recording the mods already installed, then
// starts the first missing mod's download; each completion records its
// result, adds the installed folders to the profile (on a worker) and starts
// the next. False while an import runs. The profile does not become active.
bool StartProfileImport(const ImportPlan& plan);

// A profile name no other profile has: `name`, else `name (2)`, ...
std::string UniqueProfileName(const std::string& name);
