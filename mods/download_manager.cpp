#include "mods/download_manager.h"

#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/tasks.h"
#include "mods/archive.h"
#include "mods/game_folder_lock.h"
#include "mods/kept_downloads.h"
#include "mods/mod_folders.h"
#include "mods/mod_update.h"
#include "mods/registry.h"
#include "mods/transfer.h"
#include "mods/volume_probe.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace DownloadManager {

namespace {

std::mutex pending_mutex;
std::vector<std::future<bool>> pending;           // every task started and not yet collected
std::vector<std::weak_ptr<ModStatus>> active;     // statuses of the tasks started, for cancel-all
std::atomic<double> retry_delay_scale{1.0};

void Out(const std::string& text) { DiagnosticLine(stdout, text); }
void Err(const std::string& text) { DiagnosticLine(stderr, text); }

// One task per destination across launchers: a second launcher in the same
// game folder must not write the same files. The lock file stays (removing
// it would race with a launcher about to lock it); the lock ends with the
// descriptor, also when the process is killed.
class DestinationLock {
public:
    explicit DestinationLock(const std::string& destination) {
        fd_ = ::open(ToFsPath(WithNameSuffix(destination, ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            // A folder that cannot be written, a full disk, a name too long:
            // nothing to do with another launcher, and the player can act on it.
            failure_ = Why(Reason::lock_file, std::strerror(errno));
            return;
        }
        int locked;
        while ((locked = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            // Only a lock someone else holds means another launcher.
            failure_ = errno == EWOULDBLOCK ? Why(Reason::other_launcher) : Why(Reason::lock_refused, std::strerror(errno));
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~DestinationLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;
    bool held() const { return fd_ >= 0; }
    // Why the lock is not held, short, for the player.
    const Why& failure() const { return failure_; }

private:
    int fd_ = -1;
    Why failure_;
};

DownloadRequest RequestFor(const std::string& link, const std::string& path, ModStatus* status) {
    DownloadRequest request;
    request.link = link;
    request.path = path;
    if (status) {
        request.counters = {&status->bytes_received, &status->bytes_announced};
        request.bytes_per_second = &status->bytes_per_second;
        request.cancel = &status->cancel_requested;
    }
    return request;
}

// Waits before another try, counting down in the status; false when the
// player cancelled meanwhile.
bool WaitBeforeRetry(int attempt, ModStatus& status) {
    thread_local std::mt19937 random{std::random_device{}()};
    // Jitter keeps launchers that lost the same server from returning in step.
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    const double seconds = std::ldexp(1.0, attempt) * jitter(random) * retry_delay_scale.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (status.cancel_requested) {
            status.retry_in_s = 0;
            return false;
        }
        if (left <= 0) break;
        status.retry_in_s = std::max(1, static_cast<int>(std::ceil(left)));
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
    }
    status.retry_in_s = 0;
    return true;
}

// After a transient failure: says so, counts the try and waits for the next
// one; false when the player cancelled meanwhile.
bool AnotherTry(int attempt, ModStatus& status, const std::string& failure) {
    Err(failure + ", повтор " + std::to_string(attempt + 1));
    ++status.retries;
    return WaitBeforeRetry(attempt, status);
}

// One file, tried again after transient failures; each try resumes.
DownloadResult FetchWithRetries(CURL* curl, const DownloadRequest& request, ModStatus* status,
                                const TransferOptions& options) {
    for (int attempt = 0;; ++attempt) {
        DownloadResult result = DownloadResumable(curl, request, options);
        if (result.ok || result.cancelled || !result.transient || attempt >= kMaxRetries || !status) return result;
        if (!AnotherTry(attempt, *status, "Ошибка скачивания: " + ReasonWords(result.reason))) {
            result.cancelled = true;
            result.reason = Reason::cancelled;
            return result;
        }
    }
}

// Whether a volume is on the host: it answers with a file that begins like a
// zip (its whole length in `length`); an error page sent with 200 is none. A
// transient failure (reset, timeout, 5xx) is asked again with the download's
// backoff before it counts as the end of the set: a momentary 503 must not
// cut a set short.
bool VolumeExists(const std::string& volume, ModStatus& status, long long& length, const HttpLimits& limits) {
    for (int attempt = 0;; ++attempt) {
        CURL* probe = NewTransfer();
        if (!probe) return false;
        const ProbeResult r = ProbeUrl(probe, volume, &status.cancel_requested, limits);
        curl_easy_cleanup(probe);
        if (r.Found()) {
            length = r.length;
            return true;
        }
        if (status.cancel_requested || !IsTransientFailure(r.code, r.status) || attempt >= kMaxRetries) return false;
        if (!AnotherTry(attempt, status, "Ошибка проверки части: " + ReasonWords(FailureReason(r.code, r.status))))
            return false;
    }
}

long long FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(ToFsPath(path), ec);
    return ec ? 0 : static_cast<long long>(size);
}

// A host that answers 200 with an error page hands over HTML, not a zip: the
// page is no partial archive, so it is dropped.
bool LooksLikeZip(const std::string& path) {
    std::ifstream in(ToFsPath(path), std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    return in.gcount() == 4 && IsZipSignature(head);
}

// The installation would change a mod the running game is using (an update
// of an enabled mod, or an archive with files for one): it waits until the
// game ends, saying so in the status. False when the player cancelled.
bool WaitWhileTheGameUsesThem(const std::vector<std::string>& archives, const std::string& id, ModStatus& status) {
    std::vector<std::string> folders = ArchiveTopFolders(archives);
    if (!id.empty())
        for (const std::string& folder : InstalledFoldersOf(id)) folders.push_back(folder);
    const std::string engine_folder = PlaceRoot(ModPlace::Engine);
    const auto in_use = [&] {
        if (engine_folder.empty() || !GameRunning()) return false;
        std::error_code ec;
        for (const std::string& folder : folders)
            if (std::filesystem::exists(engine_folder + "/" + folder, ec)) return true;
        return false;
    };
    bool said = false;
    while (in_use()) {
        if (!said) Out("Ожидание завершения игры");
        said = true;
        status.waiting_for_game = true;
        if (status.cancel_requested) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    status.waiting_for_game = false;
    return !status.cancel_requested;
}

// Installation begins before the transfer flag drops, so the entry never
// looks idle (and offers its download button) between the two phases.
void BeginInstalling(ModStatus& status) {
    status.current_entry = 0;
    status.entry_count = 0;
    status.installing = true;
}

}  // namespace

std::string VolumeBase(const std::string& link_or_path) {
    // Only a dot in the last segment counts: the dots of a host name must not
    // turn a link into a request to another host.
    const size_t sep = link_or_path.find_last_of("/\\");
    const size_t dot = link_or_path.rfind('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return link_or_path;
    return link_or_path.substr(0, dot);
}

std::string VolumeName(const std::string& base, int n) { return base + ".part" + std::to_string(n) + ".zip"; }

std::string DestinationFor(const DownloadableMod& mod) {
    return DownloadFolderFor(mod.id) + "/" + FitFileName(FileNameFromUrl(mod.download_link));
}

void SetRetryDelayScaleForTesting(double scale) { retry_delay_scale = scale; }

bool DownloadPart(const std::string& link, const std::string& destination, CURL* transfer, ModStatus* status,
                  const TransferOptions& options) {
    CURL* curl = transfer ? transfer : NewTransfer();
    if (!curl) {
        Err("Ошибка инициализации CURL");
        return false;
    }
    const DownloadResult result = FetchWithRetries(curl, RequestFor(link, destination, status), status, options);
    if (!result.ok) Err("Ошибка скачивания: " + ReasonWords(result.reason));
    if (curl != transfer) curl_easy_cleanup(curl);
    return result.ok;
}

DownloadOutcome DownloadFile(const std::string& link, const std::string& destination, ModStatus& status,
                             const InstallHooks* hooks, const std::string& entry_id, const TransferOptions& transfer) {
    DownloadOutcome outcome;
    if (!IsWebLink(link)) {
        // Refused before any request: a file:// link must not read anything.
        outcome.reason = FailureReason(CURLE_UNSUPPORTED_PROTOCOL, 0);
        Err("Ошибка: " + ReasonWords(outcome.reason));
        return outcome;
    }
    if (const size_t sep = destination.find_last_of('/'); sep != std::string::npos && sep > 0)
        MakeDirectoryPath(destination.substr(0, sep));
    DestinationLock lock(destination);
    if (!lock.held()) {
        outcome.reason = lock.failure();
        Err("Ошибка: " + ReasonWords(outcome.reason));
        return outcome;
    }

    const std::string link_base = VolumeBase(link);
    const std::string dest_base = VolumeBase(destination);
    std::vector<std::string> links, paths;
    std::vector<long long> sizes;
    while (static_cast<int>(links.size()) < kMaxVolumes && !status.cancel_requested) {
        const std::string volume = VolumeName(link_base, static_cast<int>(links.size()) + 1);
        long long length = 0;
        if (!VolumeExists(volume, status, length, transfer.limits)) break;
        links.push_back(volume);
        // The host's name may be as long as it likes; ours must fit the disk.
        paths.push_back(WithNameSuffix(dest_base, VolumeName("", static_cast<int>(links.size()))));
        sizes.push_back(length);
    }
    const int volumes = static_cast<int>(links.size());
    if (status.cancel_requested) {
        outcome.cancelled = true;
        return outcome;
    }
    if (volumes == 0) {
        Out("Это не многотомный архив, скачиваем как обычный файл");
    } else {
        Out("Найдено частей: " + std::to_string(volumes));
    }
    links.push_back(link);
    paths.push_back(destination);
    sizes.push_back(0);  // the main archive is not probed; its length comes with its body

    // The whole set, as far as the host announced it, must fit beside the
    // disk's reserve before the first byte is fetched (the bytes kept from
    // an earlier try are already on the disk).
    long long needed = 0;
    for (size_t i = 0; i < sizes.size(); ++i) needed = SaturatedSum({needed, sizes[i] - std::min(sizes[i], FileSize(paths[i]))});
    const std::string folder = destination.find('/') == std::string::npos ? "." : destination.substr(0, destination.rfind('/'));
    if (const std::optional<long long> usable = transfer.usable_bytes(folder); usable && needed > *usable) {
        Err("Ошибка: недостаточно места на диске");
        outcome.reason = Reason::not_enough_space;
        return outcome;
    }

    CURL* curl = NewTransfer();
    if (!curl) {
        Err("Ошибка инициализации CURL");
        outcome.reason = Reason::cannot_start;
        return outcome;
    }
    status.transfer_live = true;
    long long base = 0;
    bool reused = false;  // an archive completed by an earlier try
    for (size_t i = 0; i < links.size(); ++i) {
        const bool main = static_cast<int>(i) == volumes;
        if (volumes > 0)
            Out(main ? std::string("Скачивание основного файла")
                     : "Скачивание части " + std::to_string(i + 1) + "/" + std::to_string(volumes));
        DownloadRequest request = RequestFor(links[i], paths[i], &status);
        request.expect_zip = true;
        request.base = base;
        for (size_t j = i + 1; j < sizes.size(); ++j) request.later_bytes = SaturatedSum({request.later_bytes, sizes[j]});
        const DownloadResult r = FetchWithRetries(curl, request, &status, transfer);
        if (!r.ok) {
            if (r.cancelled) {
                Out("Скачивание отменено");
            } else if (volumes == 0) {
                Err("Ошибка: " + ReasonWords(r.reason));
            } else {
                Err(main ? std::string("Ошибка скачивания основного файла!")
                         : "Ошибка скачивания части " + std::to_string(i + 1));
                Err("Ошибка скачивания: " + ReasonWords(r.reason));
            }
            curl_easy_cleanup(curl);
            status.transfer_live = false;
            outcome.cancelled = r.cancelled;
            outcome.reason = r.reason;
            return outcome;
        }
        reused = reused || r.reused;
        base += FileSize(paths[i]);
    }
    curl_easy_cleanup(curl);

    for (const std::string& path : paths) {
        if (!LooksLikeZip(path)) {
            Err("Ошибка: не zip-архив: " + path);
            ForgetDownload(path);
            status.transfer_live = false;
            outcome.reason = Reason::not_a_zip;
            return outcome;
        }
    }

    if (!WaitWhileTheGameUsesThem(paths, entry_id, status)) {
        Out("Скачивание отменено");
        status.transfer_live = false;
        outcome.cancelled = true;
        outcome.reason = Reason::cancelled;
        return outcome;
    }
    if (hooks && hooks->before_install) {
        Why reason;
        if (!hooks->before_install(reason)) {
            Err("Ошибка установки: " + ReasonWords(reason));
            status.transfer_live = false;
            outcome.reason = reason ? reason : Why(Reason::installation_failed);
            return outcome;
        }
    }
    BeginInstalling(status);
    status.transfer_live = false;
    if (volumes > 0) Out("Распаковка архива...");
    ExtractProgress progress{&status.current_entry, &status.entry_count};
    InstallOptions install_options;
    install_options.progress = &progress;
    install_options.cancel = &status.cancel_requested;
    install_options.entry_id = entry_id;
    const InstallResult installed = InstallArchives(paths, install_options);
    status.installing = false;
    if (hooks && hooks->after_install) hooks->after_install(installed.ok);
    if (!installed.ok) {
        outcome.cancelled = installed.cancelled || status.cancel_requested;
        outcome.reason = installed.reason ? installed.reason : Why(Reason::installation_failed);
        Err("Ошибка установки: " + ReasonWords(outcome.reason));
        // The archives stay, complete, so another try installs without
        // downloading. One that failed twice is fetched anew next time: the
        // host may have replaced a broken upload.
        if (reused && !outcome.cancelled)
            for (const std::string& path : paths) ForgetDownload(path);
        return outcome;
    }
    for (const std::string& path : paths) ForgetDownload(path);
    if (volumes > 0) Out("Многотомный архив успешно скачан и распакован");
    outcome.ok = true;
    outcome.folders = installed.folders;
    return outcome;
}

void RequestCancel(ModStatus& status) {
    if (status.task_running) status.cancel_requested = true;
}

void CancelAllDownloads() {
    std::lock_guard<std::mutex> lock(pending_mutex);
    for (const std::weak_ptr<ModStatus>& weak : active)
        if (const auto status = weak.lock()) RequestCancel(*status);
}

bool AnyDownloadRunning() {
    std::lock_guard<std::mutex> lock(pending_mutex);
    for (const std::weak_ptr<ModStatus>& weak : active)
        if (const auto status = weak.lock(); status && status->task_running) return true;
    return false;
}

bool DownloadFileAsync(const std::string& link, const std::string& destination, const std::string& id,
                       std::shared_ptr<ModStatus> status, DownloadJob job) {
    if (!status) return false;
    if (ModsManagedElsewhere()) {
        status->failure = Reason::managed_elsewhere;
        return false;
    }
    if (status->task_running.exchange(true)) return false;
    status->cancel_requested = false;
    status->retries = 0;
    status->retry_in_s = 0;
    status->bytes_received = 0;
    status->bytes_announced = 0;
    status->bytes_per_second = 0;
    status->failure = Why();
    status->downloading = true;

    const bool was_downloaded = status->downloaded;
    auto task = [link, destination, id, status, job, was_downloaded]() -> bool {
        DownloadOutcome outcome;
        // The update's enabled folders, while they wait in available_addons.
        std::vector<std::string> disabled;
        bool settled = true;
        InstallHooks hooks;
        if (job.update) {
            hooks.before_install = [&](Why& reason) {
                const bool ok = DisableForUpdate(InstalledFoldersOf(id), disabled, reason);
                settled = disabled.empty();
                return ok;
            };
            hooks.after_install = [&](bool installed) {
                // A failed update leaves the old version in use as it was.
                if (!installed) RestoreEnabled(disabled);
                settled = true;
            };
        }
        try {
            outcome = DownloadFile(link, destination, *status, job.update ? &hooks : nullptr, id, job.transfer);
            // Only a mod that is downloaded and installed is remembered
            // across runs, in one write: state, version and folders (an
            // uninstall finds the entry its folder came from).
            if (outcome.ok) {
                RecordDownload(id, job.version, outcome.folders);
                // Installed: nothing of the download is worth keeping.
                ClearKeptDownloadsOf({id});
            }
        } catch (const std::exception& e) {
            // A file-system error in the installer must not leave the entry
            // looking busy for ever.
            if (!settled) RestoreEnabled(disabled);
            outcome = {};
            outcome.reason = Why(Reason::other, e.what());
        }
        const Why failure = outcome.ok || outcome.cancelled ? Why() : outcome.reason;
        const std::vector<std::string> enable_again =
            outcome.ok ? FoldersToEnableAfterUpdate(disabled, outcome.folders) : std::vector<std::string>();
        if (outcome.ok && !disabled.empty()) RecordFoldersToEnable(disabled, enable_again);
        // The final state first: the frame the completion wakes (an idle
        // launcher draws nothing until then) must not show the task running.
        status->transfer_live = false;
        status->installing = false;
        status->retry_in_s = 0;
        // An update that did not go through leaves the old version installed.
        status->downloaded = outcome.ok || (job.update && was_downloaded);
        status->downloading = false;
        status->cancel_requested = false;
        status->task_running = false;
        KeptDownloadsChanged();
        const bool ok = outcome.ok;
        const std::string version = job.version;
        Tasks::PostToFrame([status, failure, ok, version, enable_again] {
            // A task the player started again meanwhile has its own outcome.
            if (!status->task_running) status->failure = failure;
            if (ok) status->recorded_version = version;
            EnableAgainAfterUpdate(enable_again);
        });
        return outcome.ok;
    };

    std::lock_guard<std::mutex> lock(pending_mutex);
    // Finished tasks need not wait for the end of the process.
    std::erase_if(pending, [](std::future<bool>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    std::erase_if(active, [](const std::weak_ptr<ModStatus>& w) {
        const auto s = w.lock();
        return !s || !s->task_running;
    });
    try {
        pending.push_back(std::async(std::launch::async, std::move(task)));
        active.push_back(status);
    } catch (const std::system_error&) {
        status->downloading = false;
        status->task_running = false;
        return false;
    }
    return true;
}

void WaitForPendingTasks() {
    for (;;) {
        std::vector<std::future<bool>> batch;
        {
            std::lock_guard<std::mutex> lock(pending_mutex);
            if (pending.empty()) return;
            batch.swap(pending);
        }
        for (std::future<bool>& f : batch) f.wait();
    }
}

void ResetDownloadsForTesting() {
    WaitForPendingTasks();
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        active.clear();
    }
    ResetCatalogueForTesting();
    retry_delay_scale = 1.0;
}

}  // namespace DownloadManager
