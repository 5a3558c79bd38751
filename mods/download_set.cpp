// The body of a download job: the volume probe, the transfers of a set (each
// resumed and retried), the wait for the game and the installation. Progress
// goes into the entry's job record as it happens.
#include "mods/download_manager.h"

#include "core/running_engine.h"
#include "mods/archive.h"
#include "mods/kept_downloads.h"
#include "mods/mod_folders.h"
#include "mods/registry.h"
#include "mods/segmented_transfer.h"
#include "mods/transfer.h"
#include "mods/volume_probe.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace DownloadManager {

namespace {

using DownloadState = JobState<DownloadRecord>;

void Out(const std::string& text) { DiagnosticLine(stdout, text); }
void Err(const std::string& text) { DiagnosticLine(stderr, text); }

// One job per destination across launchers: a second launcher in the same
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

// The counters the transfer and the installer write as they go (they poll
// and store atomics); every change is copied into the job's record, which is
// all the frame reads.
struct Meters {
    explicit Meters(DownloadState& job) : job(job) {}
    void Publish() {
        job.Update([this](DownloadRecord& r) {
            r.bytes_received = received.load();
            r.bytes_announced = announced.load();
            r.bytes_per_second = per_second.load();
            r.step = entry.load();
            r.steps = entries.load();
        });
    }
    DownloadState& job;
    std::atomic<long long> received{0};
    std::atomic<long long> announced{0};
    std::atomic<long long> per_second{0};
    std::atomic<int> entry{0};
    std::atomic<int> entries{0};
};

DownloadRequest RequestFor(const std::string& link, const std::string& path, Meters* meters) {
    DownloadRequest request;
    request.link = link;
    request.path = path;
    if (meters) {
        request.counters = {&meters->received, &meters->announced};
        request.bytes_per_second = &meters->per_second;
        request.cancel = meters->job.CancelFlag();
        request.progressed = [meters] { meters->Publish(); };
    }
    return request;
}

void SetRetryIn(DownloadState& job, int seconds) {
    job.Update([seconds](DownloadRecord& r) { r.retry_in_s = seconds; });
}

// Waits before another try, counting down in the record; false when the
// player cancelled meanwhile. The worker waits on the job's cancel, so a
// cancel ends the wait at once.
bool WaitBeforeRetry(int attempt, DownloadState& job, std::chrono::milliseconds first_delay) {
    thread_local std::mt19937 random{std::random_device{}()};
    // Jitter keeps launchers that lost the same server from returning in step.
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    const std::chrono::duration<double> delay = first_delay * std::ldexp(1.0, attempt) * jitter(random);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
    for (;;) {
        const std::chrono::duration<double> left = until - std::chrono::steady_clock::now();
        if (left.count() <= 0 || job.CancelRequested()) break;
        const int shown = std::max(1, static_cast<int>(std::ceil(left.count())));
        SetRetryIn(job, shown);
        // Wakes when the second shown runs out.
        const auto slice = left - std::chrono::duration<double>(shown - 1);
        if (job.WaitForCancel(std::chrono::duration_cast<std::chrono::nanoseconds>(slice))) break;
    }
    SetRetryIn(job, 0);
    return !job.CancelRequested();
}

// After a transient failure: says so, counts the try and waits for the next
// one; false when the player cancelled meanwhile.
bool AnotherTry(int attempt, DownloadState& job, const std::string& failure, const TransferOptions& options) {
    Err(failure + ", повтор " + std::to_string(attempt + 1));
    job.Update([](DownloadRecord& r) { ++r.retries; });
    return WaitBeforeRetry(attempt, job, options.retry_delay);
}

// The host part of an address, for the progress line.
std::string HostOf(const std::string& link) {
    const size_t scheme = link.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = link.find_first_of("/?#", start);
    return link.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void SetHost(Meters* meters, const std::string& host) {
    if (meters) meters->job.Update([&host](DownloadRecord& r) { r.host = host; });
}

// One file from its addresses (the link, then its mirrors): a failure moves
// on to the next address at once, continuing the kept bytes there; once
// every address failed, a transient failure is tried again from the first
// after the backoff. With mirrors a host that sends nothing for 15 s counts
// as failed.
DownloadResult FetchWithRetries(CURL* curl, const DownloadRequest& request, const std::vector<std::string>& mirrors,
                                Meters* meters, const TransferOptions& options) {
    std::vector<std::string> sources{request.link};
    sources.insert(sources.end(), mirrors.begin(), mirrors.end());
    TransferOptions transfer = options;
    if (sources.size() > 1) transfer.limits.low_speed_time_s = std::min(transfer.limits.low_speed_time_s, kMirrorStallSeconds);
    std::string previous_host;
    for (int attempt = 0;; ++attempt) {
        DownloadResult result;
        bool transient = false;  // worth another round: some address failed for a moment
        for (size_t i = 0; i < sources.size(); ++i) {
            DownloadRequest from = request;
            from.link = sources[i];
            from.from_another_host = !previous_host.empty() && HostOf(sources[i]) != previous_host;
            if (sources.size() > 1) SetHost(meters, HostOf(sources[i]));
            result = DownloadFileFrom(curl, from, transfer);
            if (meters) meters->Publish();
            if (result.ok || result.cancelled) return result;
            previous_host = HostOf(sources[i]);
            transient = transient || result.transient;
            if (i + 1 < sources.size()) Err("Ошибка скачивания с " + previous_host + ": " + ReasonWords(result.reason));
        }
        if (!transient || attempt >= kMaxRetries || !meters) return result;
        if (!AnotherTry(attempt, meters->job, "Ошибка скачивания: " + ReasonWords(result.reason), options)) {
            result.cancelled = true;
            result.reason = Reason::cancelled;
            return result;
        }
    }
}

// Whether a volume is on a host: one of its addresses answers with a file
// that begins like a zip (its whole length in `length`); an error page sent
// with 200 is none. When no address has it and one failed for a moment
// (reset, timeout, 5xx), all are asked again with the download's backoff
// before it counts as the end of the set: a momentary 503 must not cut a set
// short.
bool VolumeExists(const std::vector<std::string>& addresses, DownloadState& job, long long& length,
                  const TransferOptions& options) {
    for (int attempt = 0;; ++attempt) {
        bool transient = false;
        Why last;
        for (const std::string& volume : addresses) {
            CURL* probe = NewTransfer();
            if (!probe) return false;
            const ProbeResult r = ProbeUrl(probe, volume, job.CancelFlag(), options.limits);
            curl_easy_cleanup(probe);
            if (r.Found()) {
                length = r.length;
                return true;
            }
            if (job.CancelRequested()) return false;
            transient = transient || IsTransientFailure(r.code, r.status);
            last = FailureReason(r.code, r.status);
        }
        if (!transient || attempt >= kMaxRetries) return false;
        if (!AnotherTry(attempt, job, "Ошибка проверки части: " + ReasonWords(last), options)) return false;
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

void SetWaitingForGame(DownloadState& job, bool waiting) {
    job.Update([waiting](DownloadRecord& r) { r.waiting_for_game = waiting; });
}

// The installation would change a mod the running game is using (an update
// of an enabled mod, or an archive with files for one): it waits until the
// game ends, saying so in the record. False when the player cancelled.
bool WaitWhileTheGameUsesThem(const std::vector<std::string>& archives, const std::string& id, DownloadState& job) {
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
        if (!said) {
            Out("Ожидание завершения игры");
            SetWaitingForGame(job, true);
        }
        said = true;
        // The game's end is looked at a few times a second; a cancel ends
        // the wait at once.
        if (job.WaitForCancel(std::chrono::milliseconds(200))) break;
    }
    if (said) SetWaitingForGame(job, false);
    return !job.CancelRequested();
}

void SetStage(DownloadState& job, DownloadStage stage) {
    job.Update([stage](DownloadRecord& r) {
        r.stage = stage;
        if (stage == DownloadStage::installing) r.step = r.steps = 0;
    });
}

// The volumes of a set and the main archive, where each goes and the length
// the probe found (0 for the main archive: its length comes with its body).
struct ArchiveSet {
    std::vector<std::string> links, paths, hashes;
    std::vector<std::vector<std::string>> mirrors;  // each archive's further addresses
    std::vector<long long> sizes;
    int volumes = 0;
};

ArchiveSet ProbeVolumes(const std::string& link, const std::vector<std::string>& mirrors, const std::string& destination,
                        DownloadState& job, const TransferOptions& transfer) {
    ArchiveSet set;
    std::vector<std::string> bases{VolumeBase(link)};
    for (const std::string& mirror : mirrors) bases.push_back(VolumeBase(mirror));
    const std::string dest_base = VolumeBase(destination);
    while (static_cast<int>(set.links.size()) < kMaxVolumes && !job.CancelRequested()) {
        const int n = static_cast<int>(set.links.size()) + 1;
        std::vector<std::string> addresses;
        for (const std::string& base : bases) addresses.push_back(VolumeName(base, n));
        long long length = 0;
        if (!VolumeExists(addresses, job, length, transfer)) break;
        set.links.push_back(addresses.front());
        set.mirrors.emplace_back(addresses.begin() + 1, addresses.end());
        // The host's name may be as long as it likes; ours must fit the disk.
        set.paths.push_back(WithNameSuffix(dest_base, VolumeName("", n)));
        set.sizes.push_back(length);
    }
    set.volumes = static_cast<int>(set.links.size());
    set.links.push_back(link);
    set.mirrors.push_back(mirrors);
    set.paths.push_back(destination);
    set.sizes.push_back(0);
    return set;
}

// Each archive of the set gets the hash the catalogue names for it. A set
// with volumes other than those hashed (one added, one gone) is no set the
// catalogue vouches for.
bool NameHashes(ArchiveSet& set, const ArchiveHashes& hashes) {
    if (!hashes.volumes.empty() && static_cast<int>(hashes.volumes.size()) != set.volumes) return false;
    set.hashes = hashes.volumes;
    set.hashes.resize(static_cast<size_t>(set.volumes));
    set.hashes.push_back(hashes.main);
    return true;
}

// The whole set, as far as the host announced it, must fit beside the disk's
// reserve before the first byte is fetched (the bytes kept from an earlier
// try are already on the disk).
bool FitsOnDisk(const ArchiveSet& set, const std::string& destination, const TransferOptions& transfer) {
    long long needed = 0;
    for (size_t i = 0; i < set.sizes.size(); ++i)
        needed = SaturatedSum({needed, set.sizes[i] - std::min(set.sizes[i], FileSize(set.paths[i]))});
    const std::string folder = destination.find('/') == std::string::npos ? "." : destination.substr(0, destination.rfind('/'));
    const std::optional<long long> usable = transfer.usable_bytes(folder);
    return !usable || needed <= *usable;
}

void SayFetchFailed(const ArchiveSet& set, size_t i, const DownloadResult& r) {
    const bool main = static_cast<int>(i) == set.volumes;
    if (r.cancelled) {
        Out("Скачивание отменено");
    } else if (set.volumes == 0) {
        Err("Ошибка: " + ReasonWords(r.reason));
    } else {
        Err(main ? std::string("Ошибка скачивания основного файла!") : "Ошибка скачивания части " + std::to_string(i + 1));
        Err("Ошибка скачивания: " + ReasonWords(r.reason));
    }
}

// Every archive of the set, one after the other on one connection. `reused`
// tells whether one was complete from an earlier try.
bool FetchSet(const ArchiveSet& set, Meters& meters, const TransferOptions& transfer, DownloadOutcome& outcome,
              bool& reused) {
    CURL* curl = NewTransfer();
    if (!curl) {
        Err("Ошибка инициализации CURL");
        outcome.reason = Reason::cannot_start;
        return false;
    }
    SetStage(meters.job, DownloadStage::transferring);
    long long base = 0;
    for (size_t i = 0; i < set.links.size(); ++i) {
        const bool main = static_cast<int>(i) == set.volumes;
        if (set.volumes > 0)
            Out(main ? std::string("Скачивание основного файла")
                     : "Скачивание части " + std::to_string(i + 1) + "/" + std::to_string(set.volumes));
        DownloadRequest request = RequestFor(set.links[i], set.paths[i], &meters);
        request.expect_zip = true;
        request.sha256 = set.hashes[i];
        request.base = base;
        for (size_t j = i + 1; j < set.sizes.size(); ++j)
            request.later_bytes = SaturatedSum({request.later_bytes, set.sizes[j]});
        const DownloadResult r = FetchWithRetries(curl, request, set.mirrors[i], &meters, transfer);
        if (!r.ok) {
            SayFetchFailed(set, i, r);
            curl_easy_cleanup(curl);
            outcome.cancelled = r.cancelled;
            outcome.reason = r.reason;
            return false;
        }
        reused = reused || r.reused;
        base += FileSize(set.paths[i]);
    }
    curl_easy_cleanup(curl);
    return true;
}

// The hashes the archives were checked against, for the entry's manifest:
// none when the catalogue named none.
std::vector<std::string> RecordedHashes(const ArchiveSet& set) {
    std::vector<std::string> hashes;
    for (std::string hash : set.hashes) {
        if (hash.empty()) continue;
        for (char& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        hashes.push_back(hash);
    }
    return hashes;
}

// Once every archive is whole: the wait for the game, the hook, then the
// installation.
DownloadOutcome InstallSet(const ArchiveSet& set, Meters& meters, const InstallHooks* hooks,
                           const std::string& entry_id, bool reused) {
    DownloadOutcome outcome;
    for (const std::string& path : set.paths) {
        if (!LooksLikeZip(path)) {
            Err("Ошибка: не zip-архив: " + path);
            ForgetDownload(path);
            outcome.reason = Reason::not_a_zip;
            return outcome;
        }
    }
    DownloadState& job = meters.job;
    if (!WaitWhileTheGameUsesThem(set.paths, entry_id, job)) {
        Out("Скачивание отменено");
        outcome.cancelled = true;
        outcome.reason = Reason::cancelled;
        return outcome;
    }
    if (hooks && hooks->before_install) {
        Why reason;
        if (!hooks->before_install(reason)) {
            Err("Ошибка установки: " + ReasonWords(reason));
            outcome.reason = reason ? reason : Why(Reason::installation_failed);
            return outcome;
        }
    }
    SetStage(job, DownloadStage::installing);
    if (set.volumes > 0) Out("Распаковка архива...");
    ExtractProgress progress{&meters.entry, &meters.entries, [&meters] { meters.Publish(); }};
    InstallOptions install_options;
    install_options.progress = &progress;
    install_options.cancel = job.CancelFlag();
    install_options.entry_id = entry_id;
    install_options.archive_sha256 = RecordedHashes(set);
    const InstallResult installed = InstallArchives(set.paths, install_options);
    if (hooks && hooks->after_install) hooks->after_install(installed.ok);
    if (!installed.ok) {
        outcome.cancelled = installed.cancelled || job.CancelRequested();
        outcome.reason = installed.reason ? installed.reason : Why(Reason::installation_failed);
        Err("Ошибка установки: " + ReasonWords(outcome.reason));
        // The archives stay, complete, so another try installs without
        // downloading. One that failed twice is fetched anew next time: the
        // host may have replaced a broken upload.
        if (reused && !outcome.cancelled)
            for (const std::string& path : set.paths) ForgetDownload(path);
        return outcome;
    }
    for (const std::string& path : set.paths) ForgetDownload(path);
    if (set.volumes > 0) Out("Многотомный архив успешно скачан и распакован");
    outcome.ok = true;
    outcome.folders = installed.folders;
    return outcome;
}

}  // namespace

bool DownloadPart(const std::string& link, const std::string& destination, CURL* transfer, ModStatus* status,
                  const TransferOptions& options) {
    CURL* curl = transfer ? transfer : NewTransfer();
    if (!curl) {
        Err("Ошибка инициализации CURL");
        return false;
    }
    std::optional<Meters> meters;
    if (status) meters.emplace(status->job);
    Meters* published = meters ? &*meters : nullptr;
    const DownloadResult result = FetchWithRetries(curl, RequestFor(link, destination, published), {}, published, options);
    if (!result.ok) Err("Ошибка скачивания: " + ReasonWords(result.reason));
    if (curl != transfer) curl_easy_cleanup(curl);
    return result.ok;
}

DownloadOutcome DownloadFile(const std::string& link, const std::string& destination, ModStatus& status,
                             const InstallHooks* hooks, const std::string& entry_id, const DownloadJob& download) {
    const TransferOptions& transfer = download.transfer;
    const ArchiveHashes& hashes = download.hashes;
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
    DownloadState& job = status.job;
    SetStage(job, DownloadStage::probing);
    ArchiveSet set = ProbeVolumes(link, download.mirrors, destination, job, transfer);
    if (job.CancelRequested()) {
        outcome.cancelled = true;
        return outcome;
    }
    if (!NameHashes(set, hashes)) {
        Err("Ошибка: " + ReasonWords(Reason::hash_mismatch) + " (" + std::to_string(set.volumes) + " volumes, " +
            std::to_string(hashes.volumes.size()) + " hashes)");
        outcome.reason = Reason::hash_mismatch;
        return outcome;
    }
    Out(set.volumes == 0 ? std::string("Это не многотомный архив, скачиваем как обычный файл")
                         : "Найдено частей: " + std::to_string(set.volumes));
    if (!FitsOnDisk(set, destination, transfer)) {
        Err("Ошибка: недостаточно места на диске");
        outcome.reason = Reason::not_enough_space;
        return outcome;
    }
    Meters meters(job);
    bool reused = false;  // an archive completed by an earlier try
    if (!FetchSet(set, meters, transfer, outcome, reused)) return outcome;
    return InstallSet(set, meters, hooks, entry_id, reused);
}

}  // namespace DownloadManager
