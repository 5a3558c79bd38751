/*
 * Holds the one import state the screen reads and drives it on the frame thread. PlanImport sorts
 * each shared mod into download, installed, other version or unknown. StartProfileImport makes the
 * profile on a worker with the mods already present, then StartNextDownload walks the lines one
 * download at a time. After each successful download, its folders are added to the profile file on
 * a worker, and only then does the next download start. A generation number captured in every
 * callback lets completions from an earlier import or session be ignored.
 */
#include "profiles/profile_import.h"

#include "core/tasks.h"
#include "mods/download_manager.h"
#include "mods/manifest.h"
#include "mods/registry.h"
#include "platform/session.h"
#include "profiles/profile_edit.h"

#include <algorithm>
#include <iostream>
#include <mutex>

using DownloadManager::DownloadableMod;

ProfileImportState profile_import;

namespace {

const Session::Part part("profiles/profile_import", Session::Stage::State, [] {
    // Saved before the reset, because ProfileImportState{} puts the generation back to 0, where a
    // callback stamped 0 could match again.
    const unsigned generation = profile_import.generation;
    profile_import = ProfileImportState{};
    profile_import.generation = generation + 1;  // a late completion of the last session's import is dropped
});

// The returned pointer points into the vector passed in.
const DownloadableMod* FindEntry(const std::vector<DownloadableMod>& mods, const std::string& id) {
    for (const DownloadableMod& mod : mods)
        if (mod.id == id) return &mod;
    return nullptr;
}

// The installed entry's manifest hash agrees with the one shared (a code
// names its first 16 digits); either being unknown decides nothing.
bool ManifestAgrees(const SharedMod& shared) {
    if (shared.manifest.empty()) return true;
    const std::string mine = Sha256OfFile(ManifestPathFor(shared.id)).value_or("");
    // A prefix compare: a 16-digit shared hash agrees when it equals the first 16 digits of the
    // local 64-digit hash, and a full hash has to match whole.
    return mine.empty() || mine.compare(0, shared.manifest.size(), shared.manifest) == 0;
}

ImportResult ResultBeforeDownloads(PlanState state) {
    switch (state) {
    case PlanState::download: return ImportResult::waiting;
    case PlanState::installed: return ImportResult::already_there;
    case PlanState::other_version: return ImportResult::kept_other;
    case PlanState::unknown: return ImportResult::skipped;
    }
    // Reached only for a value outside the four named states.
    return ImportResult::skipped;
}

// The profile records each folder the entry's installation put in place,
// with the version and manifest as they are here now.
void AddEntryFolders(Profile& profile, const std::string& id, const std::vector<std::string>& folders) {
    // Version and hash are read once and shared by every folder of the entry; a folder the profile
    // already names keeps its earlier record.
    const std::string version = DownloadedVersionOf(id);
    const std::string manifest = Sha256OfFile(ManifestPathFor(id)).value_or("");
    for (const std::string& folder : folders) {
        const bool recorded = std::any_of(profile.mods.begin(), profile.mods.end(),
                                          [&](const ProfileMod& m) { return m.folder == folder; });
        if (!recorded) profile.mods.push_back({folder, id, version, manifest});
    }
}

// Declared ahead because DownloadEnded calls it, while it hands DownloadEnded to each download it
// starts.
void StartNextDownload();

// The imported profile's file is read, changed and written on workers, one
// change at a time.
std::mutex profile_file_mutex;

// Worker: the entry's folders into the imported profile.
void RecordEntryFolders(const std::string& key, const std::string& id, const std::vector<std::string>& folders) {
    // Read, change and write happen under one lock, so two workers cannot both read the old file
    // and then have the later write drop the other's folders.
    std::lock_guard<std::mutex> lock(profile_file_mutex);
    std::optional<Profile> profile = ReadProfile(key);
    // A profile file gone since the import started is left alone, and the folders are not
    // recorded.
    if (!profile) return;
    AddEntryFolders(*profile, id, folders);
    if (!WriteProfile(*profile)) std::cerr << "profile import: cannot record " << id << " in " << key << "\n";
}

// A download's completion on the frame: its result, its folders into the
// profile (on a worker), then the next download.
void DownloadEnded(unsigned generation, size_t line, const DownloadManager::DownloadOutcome& outcome) {
    // A stale generation, or an index past the current lines, means the callback belongs to a
    // replaced import, so nothing is touched.
    if (generation != profile_import.generation || line >= profile_import.lines.size()) return;
    ImportLine& l = profile_import.lines[line];
    l.result = outcome.ok ? ImportResult::installed : ImportResult::failed;
    // A cancelled download is reported as cancelled, whatever reason the outcome carries; a
    // success clears the failure.
    l.failure = outcome.ok ? Why() : outcome.cancelled ? Why(Reason::cancelled) : outcome.reason;
    if (!outcome.ok) {
        StartNextDownload();
        return;
    }
    // The next download waits until the record is written, and only while no newer import has
    // replaced this one. Key, id and folders are copied into the task because the line may be
    // replaced meanwhile.
    const bool started = Tasks::Run(
        [key = profile_import.profile_key, id = l.id, folders = outcome.folders] { RecordEntryFolders(key, id, folders); },
        [generation] {
            if (generation == profile_import.generation) StartNextDownload();
        });
    // When the worker cannot start, the folders go unrecorded and the downloads still go on.
    if (!started) StartNextDownload();
}

// Worker: the new profile, with the folders of the mods installed already.
std::optional<Profile> MakeImportedProfile(const ImportPlan& plan) {
    std::lock_guard<std::mutex> lock(profile_file_mutex);
    // Made empty, with no copies of the active saves. CreateProfile writes the file once, and the
    // write below adds the folders of lines that are installed or at another version. Either way,
    // they are recorded at the version present here, not the shared one.
    std::optional<Profile> made = CreateProfile(UniqueProfileName(plan.shared.name), false, {}, "");
    if (!made) return std::nullopt;
    for (const PlanLine& line : plan.lines)
        if (line.state == PlanState::installed || line.state == PlanState::other_version)
            AddEntryFolders(*made, line.mod.id, InstalledFoldersOf(line.mod.id));
    if (WriteProfile(*made)) return made;
    // When the second write fails, the file CreateProfile wrote is removed, so no half-made
    // profile stays listed.
    RemoveProfileFile(made->key);
    return std::nullopt;
}

// The next waiting line's download; a line whose entry is gone from the
// catalogue since the plan is skipped, one whose download cannot start (it
// runs already) fails there, and the one after it goes on.
void StartNextDownload() {
    // Each call scans from the first line. Earlier lines already have a final result, so downloads
    // run in plan order, one at a time.
    for (size_t i = 0; i < profile_import.lines.size(); ++i) {
        ImportLine& l = profile_import.lines[i];
        if (l.result != ImportResult::waiting) continue;
        const DownloadableMod* entry = FindEntry(DownloadManager::catalogue, l.id);
        const unsigned generation = profile_import.generation;
        // A line whose id is no longer in the catalogue gets no attempt (entry is null) and
        // becomes skipped below.
        const bool started = entry && DownloadManager::StartEntryDownload(
                                          *entry, [generation, i](const DownloadManager::DownloadOutcome& outcome) {
                                              DownloadEnded(generation, i, outcome);
                                          });
        if (started) {
            l.result = ImportResult::downloading;
            return;
        }
        l.result = entry ? ImportResult::failed : ImportResult::skipped;
        // The job's own recorded failure is used when there is one; otherwise cannot_start. The
        // loop then moves on to the next waiting line in this same call.
        l.failure = entry ? entry->status->job.Snapshot().failure : Why();
        if (entry && !l.failure) l.failure = Why(Reason::cannot_start);
    }
    // Reached when no waiting line could start. This is also how the import ends after its last
    // download has been recorded.
    profile_import.running = false;
    profile_import.finished = true;
}

}  // namespace

ImportPlan PlanImport(const SharedProfile& shared, const std::vector<DownloadableMod>& catalogue,
                      const std::string& catalogue_address) {
    ImportPlan plan;
    plan.shared = shared;
    // An exact string compare of the two catalogue addresses.
    plan.other_catalogue = shared.catalogue != catalogue_address;
    for (const SharedMod& mod : shared.mods) {
        // Each line starts as unknown and named by its id, and only a catalogue entry changes
        // that. Example: shared version "2.0", downloaded and recorded "2.0" with an agreeing
        // manifest gives installed; recorded "1.5" gives other_version; not downloaded gives
        // download.
        PlanLine line{mod, PlanState::unknown, mod.id, {}, {}};
        if (const DownloadableMod* entry = FindEntry(catalogue, mod.id)) {
            line.name = entry->name.empty() ? mod.id : entry->name;
            line.catalogue_version = entry->version;
            line.installed_version = entry->status->recorded_version;
            if (!entry->status->downloaded) line.state = PlanState::download;
            else if (line.installed_version == mod.version && ManifestAgrees(mod)) line.state = PlanState::installed;
            else line.state = PlanState::other_version;
        }
        plan.lines.push_back(std::move(line));
    }
    return plan;
}

std::string UniqueProfileName(const std::string& name) {
    if (UsableProfileName(name)) return name;
    // Counts up from 2 with no upper bound, reading all profiles on each try: with "Pack" and
    // "Pack (2)" both taken, it returns "Pack (3)".
    for (int n = 2;; ++n)
        if (const std::string numbered = name + " (" + std::to_string(n) + ")"; UsableProfileName(numbered))
            return numbered;
}

bool StartProfileImport(const ImportPlan& plan) {
    if (profile_import.running) return false;
    ProfileImportState state;
    // The new state is built whole and then swapped in with a higher generation, so from here on
    // the callbacks of any earlier import stop matching.
    state.generation = profile_import.generation + 1;
    state.running = true;
    for (const PlanLine& line : plan.lines)
        state.lines.push_back({line.mod.id, line.name, ResultBeforeDownloads(line.state), {}});
    const unsigned generation = state.generation;
    profile_import = std::move(state);
    const bool started = Tasks::Run([plan] { return MakeImportedProfile(plan); },
                                    [generation](std::optional<Profile> made) {
                                        if (generation != profile_import.generation) return;
                                        // The profile could not be made, so the import ends with
                                        // not_made and no download starts.
                                        if (!made) {
                                            profile_import.running = false;
                                            profile_import.finished = true;
                                            profile_import.not_made = true;
                                            return;
                                        }
                                        profile_import.profile_key = made->key;
                                        profile_import.profile_name = made->name;
                                        StartNextDownload();
                                    });
    // When no worker starts, running is cleared but finished stays false, and the lines built
    // above remain in the state.
    if (!started) {
        profile_import.running = false;
        return false;
    }
    return true;
}
