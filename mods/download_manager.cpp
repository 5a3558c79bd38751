// A download as a job: its record from queued to its end, the update's
// disabling around the installation, and the completion on the frame. The
// body of the download is in download_set.cpp.
#include "mods/download_manager.h"

#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/game_folder_lock.h"
#include "mods/kept_downloads.h"
#include "mods/mod_folders.h"
#include "mods/mod_update.h"
#include "mods/registry.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace DownloadManager {

namespace {

std::mutex active_mutex;
std::vector<std::weak_ptr<ModStatus>> active;  // statuses of the jobs started, for cancel-all

// What a job needs to run, copied when it starts.
struct JobTicket {
    std::string link;
    std::string destination;
    std::string id;
    std::shared_ptr<ModStatus> status;
    DownloadJob job;
    bool was_downloaded = false;
};

// An update's enabled folders are disabled just before the installation
// replaces them and put back when it fails.
struct UpdateHooks {
    explicit UpdateHooks(const std::string& id) {
        hooks.before_install = [this, id](Why& reason) {
            const bool ok = DisableForUpdate(InstalledFoldersOf(id), disabled, reason);
            settled = disabled.empty();
            return ok;
        };
        hooks.after_install = [this](bool installed) {
            // A failed update leaves the old version in use as it was.
            if (!installed) RestoreEnabled(disabled);
            settled = true;
        };
    }
    UpdateHooks(const UpdateHooks&) = delete;
    UpdateHooks& operator=(const UpdateHooks&) = delete;
    InstallHooks hooks;
    std::vector<std::string> disabled;  // the update's enabled folders, while they wait in available_addons
    bool settled = true;
};

// The download and installation; on success the entry is remembered across
// runs, in one write: state, version and folders (an uninstall finds the
// entry its folder came from).
DownloadOutcome RunDownload(const JobTicket& t, UpdateHooks& update) {
    DownloadOutcome outcome;
    try {
        outcome = DownloadFile(t.link, t.destination, *t.status, t.job.update ? &update.hooks : nullptr, t.id, t.job);
        if (outcome.ok) {
            RecordDownload(t.id, t.job.version, outcome.folders);
            // Installed: nothing of the download is worth keeping.
            ClearKeptDownloadsOf({t.id});
        }
    } catch (const std::exception& e) {
        // A file-system error in the installer must not leave the entry
        // looking busy for ever.
        if (!update.settled) RestoreEnabled(update.disabled);
        outcome = {};
        outcome.reason = Why(Reason::other, e.what());
    }
    return outcome;
}

// The final record, then the completion: the frame the completion wakes (an
// idle launcher draws nothing until then) never shows the job running, and
// the completion reads the final record.
void Finish(const JobTicket& t, const DownloadOutcome& outcome, const UpdateHooks& update) {
    const std::vector<std::string> enable_again =
        outcome.ok ? FoldersToEnableAfterUpdate(update.disabled, outcome.folders) : std::vector<std::string>();
    if (outcome.ok && !update.disabled.empty()) RecordFoldersToEnable(update.disabled, enable_again);
    t.status->job.Update([&outcome](DownloadRecord& r) {
        r.phase = outcome.ok ? JobPhase::done : outcome.cancelled ? JobPhase::cancelled : JobPhase::failed;
        r.failure = r.phase == JobPhase::failed ? outcome.reason : Why();
        r.retry_in_s = 0;
        r.waiting_for_game = false;
    });
    KeptDownloadsChanged();
    // An update that did not go through leaves the old version installed.
    const bool downloaded = outcome.ok || (t.job.update && t.was_downloaded);
    Tasks::PostToFrame([status = t.status, downloaded, outcome, version = t.job.version, enable_again,
                        done = t.job.on_frame_done] {
        status->downloaded = downloaded;
        if (outcome.ok) status->recorded_version = version;
        EnableAgainAfterUpdate(enable_again);
        if (done) done(outcome);
    });
}

void Track(const std::shared_ptr<ModStatus>& status) {
    std::lock_guard<std::mutex> lock(active_mutex);
    // Ended jobs need not be kept.
    std::erase_if(active, [](const std::weak_ptr<ModStatus>& w) {
        const auto s = w.lock();
        return !s || !JobActive(s->job.Snapshot().phase);
    });
    active.push_back(status);
}

void FailWithoutStarting(ModStatus& status, Why reason) {
    status.job.Update([&reason](DownloadRecord& r) {
        if (JobActive(r.phase)) return;
        r.phase = JobPhase::failed;
        r.failure = std::move(reason);
    });
}

}  // namespace

std::string DestinationFor(const DownloadableMod& mod) {
    return DownloadFolderFor(mod.id) + "/" + FitFileName(FileNameFromUrl(mod.download_link));
}

void RequestCancel(ModStatus& status) { status.job.RequestCancel(); }

void CancelAllDownloads() {
    std::lock_guard<std::mutex> lock(active_mutex);
    for (const std::weak_ptr<ModStatus>& weak : active)
        if (const auto status = weak.lock()) RequestCancel(*status);
}

namespace {
// The downloads of the last session stop before its workers are waited for.
const Session::Part part("mods/download_manager", Session::Stage::CancelWork, CancelAllDownloads);
}  // namespace

bool AnyDownloadRunning() {
    std::lock_guard<std::mutex> lock(active_mutex);
    for (const std::weak_ptr<ModStatus>& weak : active)
        if (const auto status = weak.lock(); status && JobActive(status->job.Snapshot().phase)) return true;
    return false;
}

bool DownloadFileAsync(const std::string& link, const std::string& destination, const std::string& id,
                       std::shared_ptr<ModStatus> status, DownloadJob job) {
    if (!status) return false;
    if (ModsManagedElsewhere()) {
        FailWithoutStarting(*status, Reason::managed_elsewhere);
        return false;
    }
    if (!status->job.Begin()) return false;
    Track(status);
    JobTicket ticket{link, destination, id, status, std::move(job), status->downloaded};
    const bool started = Tasks::Start([ticket = std::move(ticket)] {
        ticket.status->job.Update([](DownloadRecord& r) { r.phase = JobPhase::running; });
        UpdateHooks update(ticket.id);
        const DownloadOutcome outcome = RunDownload(ticket, update);
        Finish(ticket, outcome, update);
    }, Tasks::Priority::background);
    if (!started) {
        status->job.Update([](DownloadRecord& r) { r.phase = JobPhase::idle; });
        FailWithoutStarting(*status, Reason::cannot_start);
    }
    return started;
}

bool StartEntryDownload(const DownloadableMod& mod, std::function<void(const DownloadOutcome&)> on_frame_done) {
    DownloadJob job;
    job.version = mod.version;
    job.update = UpdateAvailable(mod);
    job.hashes = mod.hashes;
    job.mirrors = mod.mirrors;
    job.transfer.connections = launcher_settings.download_connections;
    job.on_frame_done = std::move(on_frame_done);
    return DownloadFileAsync(mod.download_link, DestinationFor(mod), mod.id, mod.status, std::move(job));
}

}  // namespace DownloadManager
