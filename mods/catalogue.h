#pragma once
// The remote mod catalogue and its in-memory list.
#include "core/job.h"
#include "mods/http_cache.h"
#include "mods/reason.h"

#include <cstddef>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace DownloadManager {

// Where a running download is (its record's phase says whether it runs).
enum class DownloadStage {
    probing,       // asking the host for the volumes of a set
    transferring,  // fetching the archives, then waiting to install them
    installing,    // writing the archive's files into place
};

// The record of an entry's download job (see core/job.h): what the frame
// draws of it, written by the job's worker only.
struct DownloadRecord {
    JobPhase phase = JobPhase::idle;
    DownloadStage stage = DownloadStage::probing;
    bool cancel_requested = false;  // the player pressed cancel; the job stops
    // While installing: the archive entry being written (from 1; 0 before
    // the first) of how many.
    int step = 0;
    int steps = 0;
    long long bytes_received = 0;   // of the whole set so far
    long long bytes_announced = 0;  // the set's length as far as the host told it; 0 unknown
    long long bytes_per_second = 0; // smoothed speed of the running transfer
    int retry_in_s = 0;             // > 0 while waiting to try again
    int retries = 0;                // tries again made by this run
    // The archive is here; its installation would change a mod the running
    // game is using, so it waits for the game to end.
    bool waiting_for_game = false;
    std::string host;  // the host serving the transfer, for an entry with mirrors ("" otherwise)
    Why failure;  // why the run failed (phase failed)
};

// One entry's download job and the entry's facts that outlive it, shared by
// the entry and its job, so a reload or a sort of the list never makes a job
// write into the wrong entry.
struct ModStatus {
    JobState<DownloadRecord> job;
    // Frame thread only once the list is in place (a finished download sets
    // them through Tasks): the entry is downloaded, and the catalogue
    // version the installed copy was downloaded at, as the registry keeps
    // it (empty when unknown).
    bool downloaded = false;
    std::string recorded_version;
};

// Downloaded as the frame should draw it now: a job that has just ended well
// counts before its completion has reached the frame.
inline bool DownloadedNow(const ModStatus& status, const DownloadRecord& now) {
    return status.downloaded || now.phase == JobPhase::done;
}

// The catalogue's SHA-256 of an entry's archives (hex): `sha256` for the
// main archive, `sha256_volumes` (comma-separated, in volume order) for the
// volumes of a set. Empty: not checked.
struct ArchiveHashes {
    std::string main;
    std::vector<std::string> volumes;
};

struct DownloadableMod {
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string parent_mod;
    std::string download_link;
    std::string version;
    ArchiveHashes hashes;
    std::vector<std::string> mirrors;  // download_link_mirrors, in order
    std::shared_ptr<ModStatus> status = std::make_shared<ModStatus>();
};

extern std::vector<DownloadableMod> catalogue;
// Counts the lists that took the old one's place: a view that keeps
// anything drawn from the old list's files (its previews) lets it go when
// this moves.
extern unsigned long catalogue_generation;

// A downloaded entry whose catalogue version differs from the one it was
// downloaded at. Nothing is offered when either version is unknown (empty):
// a registry from before versions were kept must not flag every mod.
bool UpdateAvailable(const DownloadableMod& mod);

inline constexpr const char* kAddonsFolder = "available_addons/";

// The record of a catalogue load job (see core/job.h), written by its worker.
struct CatalogueLoadRecord {
    JobPhase phase = JobPhase::idle;
    size_t entries = 0;        // in the list, once it has been read
    size_t previews = 0;       // asked for, once the list has been read
    size_t previews_done = 0;  // answered so far
    FetchStats stats;          // of the load, once it has ended
    Why failure;               // the list could not be fetched or read (phase failed)
    // The fetched catalogue was refused for its signature; the list is the
    // last one whose signature checked out (empty when there was none).
    Why refused;
};

// Frame thread: starts a load job on a worker and returns at once. The list
// is replaced when the catalogue file has arrived and been read (entries
// whose download job still runs keep their status object; a failed fetch
// leaves it empty); previews follow one by one, at most 8 fetched at a time.
// False, and nothing started, while the worker of a load runs.
bool StartCatalogueLoad();

// A comma-separated list (hashes, mirrors): "a1, b2,c3" -> {"a1", "b2",
// "c3"}; empty items are dropped.
std::vector<std::string> SplitList(const std::string& list);

// Where a catalogue's minisign signature is: ".minisig" added to the
// address's path, before any query or fragment.
std::string SignatureAddress(const std::string& link);

// Any thread: the last load job's record as it is now.
CatalogueLoadRecord CatalogueLoadState();

// Frame thread: what of the load has reached the frame: a load started and
// its list not yet in place (the view shows the busy indicator), and a load
// whose results (previews, its end) have not all arrived. A new load drops
// what an older one still sends.
bool CatalogueListPending();
bool CatalogueLoadRunning();

// Frame thread: the preview of entry `id` has been answered in the current
// load, so its file is whole and may be read. Before that the view draws the
// placeholder.
bool PreviewReady(const std::string& id);

// The whole load on the caller's thread (the list, then every preview).
void LoadCatalogue();

// Requests and answers of the last finished load (its catalogue and previews).
FetchStats LastCatalogueLoadStats();

// Any thread: asks a running load to stop at once (process end).
void CancelCatalogueLoad();

// An id names the preview file beside the catalogue: only a plain file name
// (no separators, no "." or "..", no control bytes, not too long) is ever
// made into a path.
bool IsPlainFileName(const std::string& id);

// The most entries a catalogue lists (the rest of a larger file is left out).
inline constexpr size_t kMaxCatalogueEntries = 5000;

// The file name part of a download link.
std::string FileNameFromUrl(const std::string& link);

}  // namespace DownloadManager
