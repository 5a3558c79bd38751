#pragma once
// Background downloads of mod archives (single or multi-volume) as jobs with
// live progress in the entry's job record (see core/job.h): cancel, resume
// across runs, retries of transient failures, and a record in the registry
// only when both the download and the installation went through.
//
// A job addresses its entry's status object, never a position in catalogue,
// so sorting and reloading the list cannot misdirect it. It runs on a worker
// of the task queue (core/tasks.h): waiting for downloads is waiting for the
// queue's workers. Diagnostic lines are
// Russian (UTF-8), one per event, on standard output or standard error.
#include "mods/catalogue.h"
#include "mods/transfer.h"
#include "mods/volume_probe.h"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DownloadManager {

// How one download job ended.
struct DownloadOutcome {
    bool ok = false;
    bool cancelled = false;
    Why reason;  // when !ok and not cancelled
    std::vector<std::string> folders;  // the mod folders the installation put in place
};

// What a job does beyond downloading and installing.
struct DownloadJob {
    std::string version;  // the catalogue version, recorded with the entry on success
    // The entry is installed at another version: the enabled folders the
    // registry names for it are disabled just before the installation
    // replaces them, put back as they were when it fails, and enabled again
    // through the normal enabling when it succeeds. The entry stays
    // downloaded whatever the outcome.
    bool update = false;
    // How its files are fetched (the HTTP policy's limits, the disk's free
    // space); the defaults are the players'.
    TransferOptions transfer;
    // What the archives must hash to (the catalogue's); a set whose volumes
    // differ in number from the hashes named for them is refused.
    ArchiveHashes hashes;
    // Further addresses of the archive (the catalogue's
    // download_link_mirrors), tried in order when one fails or stalls; a
    // set's volumes are looked for beside each.
    std::vector<std::string> mirrors;
    // Called on the frame thread with the outcome, after the entry's state
    // has been set there (a profile import goes on to its next mod).
    std::function<void(const DownloadOutcome&)> on_frame_done;
};

// Called by DownloadFile around the installation, once every archive is
// whole. before_install false stops the job with its reason (the archives
// stay for another try); after_install hears whether it succeeded.
struct InstallHooks {
    std::function<bool(Why& reason)> before_install;
    std::function<void(bool installed)> after_install;
};

// Frame thread: starts a job for the entry whose status is given and returns
// at once: downloads `link` to `destination` (a multi-volume set when the
// server has one), installs it and, on success, records `id` in the
// registry. The job's record is queued afresh (the last failure goes).
// Refused (false) while a job for the same status runs. The job publishes
// its final record before its completion reaches the frame, which then sets
// the entry's downloaded state and recorded version.
bool DownloadFileAsync(const std::string& link, const std::string& destination, const std::string& id,
                       std::shared_ptr<ModStatus> status, DownloadJob job = {});

// Frame thread: the catalogue's download (or update) button's job for
// `mod`: its version, hashes and mirrors, launcher.ini's download_connections,
// an update when the catalogue names another version than the installed
// one. `on_frame_done` as in DownloadJob.
bool StartEntryDownload(const DownloadableMod& mod,
                        std::function<void(const DownloadOutcome&)> on_frame_done = nullptr);

// The job's body: volume probe, the transfers (each resumed and retried),
// then the installation. A volume the probe found that then fails for good
// fails the whole set; a link without volumes is one file.
// `entry_id` names the catalogue entry for the installation's manifest.
// How the job fetches comes from `job` (its transfer options, the hashes to
// match and the mirrors).
DownloadOutcome DownloadFile(const std::string& link, const std::string& destination, ModStatus& status,
                             const InstallHooks* hooks = nullptr, const std::string& entry_id = {},
                             const DownloadJob& job = {});

// One resumable transfer into `destination` (kept on failure for a later
// resume). With no transfer given it creates and releases its own. Byte
// counts and speed go to `status`'s record when one is given.
bool DownloadPart(const std::string& link, const std::string& destination, CURL* transfer, ModStatus* status,
                  const TransferOptions& options = {});

// Where an entry's archive goes: in its download folder (see
// DownloadFolderFor), under the link's file name fitted for the disk.
std::string DestinationFor(const DownloadableMod& mod);

// Asks the entry's running job to stop (transfer, wait or installation)
// within a second; the partial archive stays for a later resume. Any thread.
void RequestCancel(ModStatus& status);

// Asks every running job to stop (window closed, SIGTERM). Any thread.
void CancelAllDownloads();

// True while any download job is queued or running.
bool AnyDownloadRunning();

// Tries again after a transient failure, waiting TransferOptions::retry_delay
// and then twice as long each time.
inline constexpr int kMaxRetries = 3;
// An archive with mirrors moves on to the next address when its host sends
// nothing for this long.
inline constexpr long kMirrorStallSeconds = 15;

}  // namespace DownloadManager
