// The second pass: writing into the staging folder (see archive_writer.h).
#include "mods/archive_writer.h"

#include "core/game_paths.h"
#include "mods/mod_folders.h"
#include "mods/zip_reader.h"
#include "platform/paths.h"
#include "platform/thread_priority.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace archive_install {

namespace {

class FileOut {
public:
    explicit FileOut(const std::string& path) : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~FileOut() {
        if (fd_ >= 0) close(fd_);
    }
    FileOut(const FileOut&) = delete;
    FileOut& operator=(const FileOut&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool Write(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Prints what failed (and on which path) and gives the reason for the
// write error in errno.
Failure WriteError(const char* what, std::string_view path = {}) {
    const int error = errno;
    if (path.empty())
        std::printf("%s\n", what);
    else
        std::printf("%s %.*s\n", what, static_cast<int>(path.size()), path.data());
    return Fail(WriteErrorReason(error));
}

// What the writers of one archive share: the stop, the first failure and
// the progress counters. Progress is published under the lock, so the
// counters a `changed` call reads never go back.
class Writers {
public:
    Writers(const InstallOptions& options, int entries, long long bytes) : options_(options) {
        if (ExtractProgress* p = options_.progress) {
            SetProgress(p->current_entry, 0);
            SetProgress(p->entry_count, entries);
            if (p->bytes_written) p->bytes_written->store(0);
            if (p->bytes_total) p->bytes_total->store(bytes);
            if (p->changed) p->changed();
        }
    }

    // Another writer failed, or the player cancelled.
    bool Stopping() const { return stop_.load(std::memory_order_relaxed) || Cancelled(options_); }

    // A writer's run ended with `f`: the first failure that is not just a
    // stop is the run's, and it stops every other writer.
    void Ended(Failure f) {
        if (!f) return;
        std::lock_guard lock(mutex_);
        if (!failure_ && !f.cancelled) failure_ = f;
        stop_ = true;
    }

    // The archive's outcome once every writer has ended.
    Failure Outcome() {
        std::lock_guard lock(mutex_);
        if (failure_) return failure_;
        if (stop_ || Cancelled(options_)) return CancelledFailure();
        return {};
    }

    // An entry's writing begins: it is counted, numbered in the order begun.
    void BeginEntry() {
        int number = 0;
        {
            std::lock_guard lock(mutex_);
            number = ++begun_;
            if (ExtractProgress* p = options_.progress) {
                SetProgress(p->current_entry, number);
                if (p->changed) p->changed();
            }
        }
        if (options_.on_entry) options_.on_entry(number);
    }

    void Wrote(size_t n) {
        ExtractProgress* p = options_.progress;
        if (!p || !p->bytes_written) return;
        std::lock_guard lock(mutex_);
        p->bytes_written->fetch_add(static_cast<long long>(n));
        if (p->changed) p->changed();
    }

private:
    const InstallOptions& options_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Failure failure_;  // guarded by mutex_
    int begun_ = 0;    // guarded by mutex_
};

// What a writer returns when it stopped for another's failure or a cancel;
// Writers::Outcome says which.
Failure Halted() { return Failure{kCancelled, true}; }

// Copies the data of the entry whose header was just read into `out`,
// straight from the reader's blocks; `written` and `hash` follow what was
// written.
Failure CopyData(archive* a, const PlannedEntry& planned, Writers& writers, FileOut& out, int64_t& written,
                 Sha256& hash) {
    for (;;) {
        const void* block = nullptr;
        size_t n = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &n, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r != ARCHIVE_OK || offset != written) {
            // A damaged stream or a checksum mismatch: the data on disk is
            // not what the archive holds.
            std::printf("Error %d reading zip file\n", r);
            return Fail(kDamaged);
        }
        written += static_cast<int64_t>(n);
        // A deflate stream that unpacks to more than the headers say is
        // stopped here, before it can fill the disk.
        if (written > planned.size) {
            std::printf("Error: %s holds more data than the archive says\n", planned.name.c_str());
            return Fail(kDamaged);
        }
        const char* data = static_cast<const char*>(block);
        if (!out.Write(data, n)) return WriteError("Error writing extracted file");
        hash.Update(data, n);
        writers.Wrote(n);
        if (writers.Stopping()) return Halted();
    }
}

// Writes the file entry whose header was just read to `target` (its folder
// is there already).
Failure WriteFile(archive* a, const PlannedEntry& planned, const std::string& target, Writers& writers,
                  WrittenFiles& written_files) {
    FileOut out(target);
    if (!out.ok()) return WriteError("Could not open destination file", target);
    std::printf("Extracting: %s/%s\n", kAvailableAddonsDir, planned.target.c_str());
    int64_t written = 0;
    Sha256 hash;
    // An entry the directory gives as empty is not read at all: the LZMA
    // decoder fails on the end marker of an empty stream.
    if (planned.size > 0)
        if (Failure f = CopyData(a, planned, writers, out, written, hash)) return f;
    if (written != planned.size) {
        std::printf("Error: %s holds less data than the archive says\n", planned.name.c_str());
        return Fail(kDamaged);
    }
    if (!out.Close()) return WriteError("Error writing extracted file");
    written_files[FoldCase(planned.target)] =
        ManifestFile{planned.target, static_cast<uint64_t>(written), hash.HexDigest()};
    return {};
}

// Reads the next header, which must be the planned entry's (the file may
// have changed since the first read).
bool NextHeaderIs(archive* a, const PlannedEntry& planned) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    const char* raw = HeaderOk(r) ? EntryName(entry) : nullptr;
    if (raw && planned.name == raw) return true;
    std::printf("Could not read file info\n");
    return false;
}

// One writer: its own reader, moved past the entries before its run (their
// data is skipped, not decoded), then the run's files.
Failure WriteRun(const ArchivePlan& ap, size_t begin, size_t end, const std::string& staging, Writers& writers,
                 WrittenFiles& written_files) {
    ArchivePtr a = OpenZip(ap.fs_path);
    if (!a) {
        std::printf("Cannot open zip file %s\n", ap.path.c_str());
        return Fail(kDamaged);
    }
    for (size_t i = 0; i < begin; ++i) {
        if (i % 256 == 0 && writers.Stopping()) return Halted();
        if (!NextHeaderIs(a.get(), ap.entries[i])) return Fail(kDamaged);
    }
    for (size_t i = begin; i < end; ++i) {
        const PlannedEntry& planned = ap.entries[i];
        if (writers.Stopping()) return Halted();
        writers.BeginEntry();
        if (!NextHeaderIs(a.get(), planned)) return Fail(kDamaged);
        if (planned.folder) continue;
        if (Failure f = WriteFile(a.get(), planned, staging + "/" + planned.target, writers, written_files)) return f;
    }
    return {};
}

// Every folder the archive's entries name or lie in, made before the
// writers start, so none of them makes a folder another one needs.
Failure MakeFolders(const ArchivePlan& ap, const std::string& staging) {
    std::set<std::string> folders;
    for (const PlannedEntry& planned : ap.entries) {
        if (planned.folder) {
            folders.insert(planned.target);
        } else {
            const size_t cut = planned.target.find_last_of('/');
            if (cut != std::string::npos) folders.insert(planned.target.substr(0, cut));
        }
    }
    for (const std::string& folder : folders) {
        const std::string target = staging + "/" + folder;
        if (!MakeDirectoryPath(target)) return WriteError("Could not create folder", target);
    }
    return {};
}

// A fixed cost for each file beyond its bytes (its header, its open and
// close), for balancing the runs.
constexpr int64_t kEntryWeight = 16 * 1024;

// Below this weight a run of its own gains less than a writer costs (a
// thread, another reader over the directory, the entries before its run).
constexpr int64_t kMinRunWeight = 1024 * 1024;

int64_t Weight(const std::vector<PlannedEntry>& entries) {
    int64_t total = 0;
    for (const PlannedEntry& e : entries) total += e.size + kEntryWeight;
    return total;
}

}  // namespace

Reason WriteErrorReason(int error) { return (error == ENOSPC || error == EDQUOT) ? kDiskFull : kWriteFailed; }

Failure MakeStaging(std::string& staging) {
    if (!MakeDirectoryPath(kAvailableAddonsDir)) return WriteError("Could not create folder", kAvailableAddonsDir);
    staging = MakeContainer(ToFsPath(kAvailableAddonsDir), kBuildPrefix);
    if (staging.empty()) {
        const int error = errno;
        std::printf("Could not create folder %s/%sXXXXXX\n", kAvailableAddonsDir, kBuildPrefix);
        return Fail(WriteErrorReason(error));
    }
    return {};
}

size_t WriterCount(const InstallOptions& options, const std::vector<PlannedEntry>& entries) {
    if (options.writers > 0) return options.writers;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t worth = static_cast<size_t>(std::max<int64_t>(1, Weight(entries) / kMinRunWeight));
    return std::min(cores, worth);
}

std::vector<size_t> SplitIntoRuns(const std::vector<PlannedEntry>& entries, size_t writers) {
    std::vector<size_t> starts;
    if (entries.empty()) return starts;
    writers = std::clamp<size_t>(writers, 1, entries.size());
    const int64_t total = Weight(entries);
    starts.push_back(0);
    int64_t so_far = 0;  // the weight of the entries before entry i
    for (size_t i = 0; i < entries.size() && starts.size() < writers; ++i) {
        const int64_t share = total / static_cast<int64_t>(writers) * static_cast<int64_t>(starts.size());
        const int64_t after = so_far + entries[i].size + kEntryWeight;
        if (after >= share) {
            // The run ends where it comes nearer its share: before this entry or after it.
            const bool before = share - so_far < after - share && i > starts.back();
            const size_t cut = before ? i : i + 1;
            if (cut < entries.size()) starts.push_back(cut);
        }
        so_far = after;
    }
    return starts;
}

Failure WriteArchive(const ArchivePlan& ap, const std::string& staging, const InstallOptions& options,
                     WrittenFiles& written_files) {
    long long bytes = 0;
    for (const PlannedEntry& e : ap.entries) bytes += e.size;
    Writers writers(options, static_cast<int>(ap.entries.size()), bytes);
    if (ap.entries.empty()) return {};
    if (Failure f = MakeFolders(ap, staging)) return f;
    std::vector<size_t> starts = SplitIntoRuns(ap.entries, WriterCount(options, ap.entries));
    starts.push_back(ap.entries.size());
    const size_t runs = starts.size() - 1;
    std::vector<WrittenFiles> written(runs);
    if (runs == 1) {
        writers.Ended(WriteRun(ap, 0, ap.entries.size(), staging, writers, written[0]));
    } else {
        std::vector<std::thread> threads;
        for (size_t r = 0; r < runs; ++r) {
            try {
                threads.emplace_back([&, r] {
                    const Utf8NamesOnThisThread utf8_names;
                    KeepThisThreadBelowMain();
                    writers.Ended(WriteRun(ap, starts[r], starts[r + 1], staging, writers, written[r]));
                });
            } catch (const std::system_error&) {
                std::printf("Could not start a writer\n");
                writers.Ended(Fail(kWriteFailed));
                break;
            }
        }
        for (std::thread& t : threads) t.join();
    }
    if (Failure f = writers.Outcome()) return f;
    // A later archive's file replaces an earlier one's record.
    for (WrittenFiles& w : written)
        for (auto& [key, file] : w) written_files[key] = std::move(file);
    return {};
}

}  // namespace archive_install
