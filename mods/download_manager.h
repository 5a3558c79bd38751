#pragma once
// Background downloads of mod archives (single or multi-volume) with live
// progress in the entry's shared status: cancel, resume across runs, retries
// of transient failures, and a record in the registry only when both the
// download and the installation went through.
//
// A task addresses its entry's status object, never a position in catalogue,
// so sorting and reloading the list cannot misdirect it. Diagnostic lines are
// Russian (UTF-8), one per event, on standard output or standard error.
#include "mods/catalogue.h"
#include "mods/transfer.h"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DownloadManager {

// How one download task ended.
struct DownloadOutcome {
    bool ok = false;
    bool cancelled = false;
    Why reason;  // when !ok and not cancelled
    std::vector<std::string> folders;  // the mod folders the installation put in place
};

// What a task does beyond downloading and installing.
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
};

// Called by DownloadFile around the installation, once every archive is
// whole. before_install false stops the task with its reason (the archives
// stay for another try); after_install hears whether it succeeded.
struct InstallHooks {
    std::function<bool(Why& reason)> before_install;
    std::function<void(bool installed)> after_install;
};

// Starts a task for the entry whose status is given and returns at once:
// downloads `link` to `destination` (a multi-volume set when the server has
// one), installs it and, on success, records `id` in the registry. Sets
// status->downloading and clears the last failure (call it on the frame
// thread). Refused (false) while a task for the same status runs.
bool DownloadFileAsync(const std::string& link, const std::string& destination, const std::string& id,
                       std::shared_ptr<ModStatus> status, DownloadJob job = {});

// The task's body: volume probe, the transfers (each resumed and retried),
// then the installation. A volume the probe found that then fails for good
// fails the whole set; a link without volumes is one file.
// `entry_id` names the catalogue entry for the installation's manifest.
DownloadOutcome DownloadFile(const std::string& link, const std::string& destination, ModStatus& status,
                             const InstallHooks* hooks = nullptr, const std::string& entry_id = {},
                             const TransferOptions& transfer = {});

// One resumable transfer into `destination` (kept on failure for a later
// resume). With no transfer given it creates and releases its own. Byte
// counts and speed go to `status` when one is given.
bool DownloadPart(const std::string& link, const std::string& destination, CURL* transfer, ModStatus* status,
                  const TransferOptions& options = {});

// Where an entry's archive goes: in its download folder (see
// DownloadFolderFor), under the link's file name fitted for the disk.
std::string DestinationFor(const DownloadableMod& mod);

// Asks the entry's running task to stop (transfer or installation); the
// partial archive stays for a later resume. Any thread.
void RequestCancel(ModStatus& status);

// Asks every running task to stop (window closed, SIGTERM).
void CancelAllDownloads();

// True while any download task runs.
bool AnyDownloadRunning();

// The text before the last '.' of the last path segment (the whole text when
// that segment has none), and volume n made from it: base + ".part" + n + ".zip".
std::string VolumeBase(const std::string& link_or_path);
std::string VolumeName(const std::string& base, int n);

// Probing stops here even when a server answers 200 to every address.
inline constexpr int kMaxVolumes = 100;

// Tries again after a transient failure, waiting about 1, 2 and 4 s.
inline constexpr int kMaxRetries = 3;

// Test hook: multiplies the waits before retries (0.01: ten milliseconds).
void SetRetryDelayScaleForTesting(double scale);

// Waits for every task still running (called once at process end; tests call
// it to finish their downloads).
void WaitForPendingTasks();

// Test hook: waits for running tasks, empties the catalogue and restores the
// retry waits.
void ResetDownloadsForTesting();

}  // namespace DownloadManager
