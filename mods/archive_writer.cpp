// The second pass: writing into the staging folder (see archive_writer.h).
#include "mods/archive_writer.h"

#include "core/game_paths.h"
#include "mods/mod_folders.h"
#include "mods/zip_reader.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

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

// Copies the entry's data, already begun with the first `n` bytes in
// `buffer`, into `out`; `written` and `hash` follow what was written.
Failure CopyData(archive* a, const PlannedEntry& planned, ssize_t n, const InstallOptions& options,
                 std::vector<char>& buffer, FileOut& out, int64_t& written, Sha256& hash) {
    while (n > 0) {
        written += n;
        // A deflate stream that unpacks to more than the headers say is
        // stopped here, before it can fill the disk.
        if (written > planned.size) {
            std::printf("Error: %s holds more data than the archive says\n", planned.name.c_str());
            return Fail(kDamaged);
        }
        if (!out.Write(buffer.data(), static_cast<size_t>(n))) return WriteError("Error writing extracted file");
        hash.Update(buffer.data(), static_cast<size_t>(n));
        if (Cancelled(options)) return CancelledFailure();
        n = archive_read_data(a, buffer.data(), buffer.size());
    }
    if (n < 0) {
        // A damaged stream or a checksum mismatch: the data on disk is not
        // what the archive holds.
        std::printf("Error %d reading zip file\n", static_cast<int>(n));
        return Fail(kDamaged);
    }
    return {};
}

// Writes the file entry whose header was just read to `target`.
Failure WriteFile(archive* a, const PlannedEntry& planned, const std::string& target, const InstallOptions& options,
                  std::vector<char>& buffer, WrittenFiles& written_files) {
    // An entry the directory gives as empty is not read at all: the LZMA
    // decoder fails on the end marker of an empty stream.
    const ssize_t n = planned.size == 0 ? 0 : archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) {
        std::printf("Could not open file %s in zip\n", planned.name.c_str());
        return Fail(kDamaged);
    }
    const size_t cut = target.find_last_of('/');
    if (!MakeDirectoryPath(target.substr(0, cut))) return WriteError("Could not open destination file", target);
    FileOut out(target);
    if (!out.ok()) return WriteError("Could not open destination file", target);
    std::printf("Extracting: %s/%s\n", kAvailableAddonsDir, planned.target.c_str());
    int64_t written = 0;
    Sha256 hash;
    if (Failure f = CopyData(a, planned, n, options, buffer, out, written, hash)) return f;
    if (written != planned.size) {
        std::printf("Error: %s holds less data than the archive says\n", planned.name.c_str());
        return Fail(kDamaged);
    }
    if (!out.Close()) return WriteError("Error writing extracted file");
    written_files[FoldCase(planned.target)] =
        ManifestFile{planned.target, static_cast<uint64_t>(written), hash.HexDigest()};
    return {};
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

Failure WriteArchive(const ArchivePlan& ap, const std::string& staging, const InstallOptions& options,
                     std::vector<char>& buffer, WrittenFiles& written_files) {
    ExtractProgress* progress = options.progress;
    if (progress) {
        SetProgress(progress->current_entry, 0);
        SetProgress(progress->entry_count, static_cast<int>(ap.entries.size()));
        if (progress->changed) progress->changed();
    }
    if (ap.entries.empty()) return {};
    ArchivePtr a = OpenZip(ap.fs_path);
    if (!a) {
        std::printf("Cannot open zip file %s\n", ap.path.c_str());
        return Fail(kDamaged);
    }
    for (size_t i = 0; i < ap.entries.size(); ++i) {
        const PlannedEntry& planned = ap.entries[i];
        if (Cancelled(options)) return CancelledFailure();
        if (progress) {
            SetProgress(progress->current_entry, static_cast<int>(i + 1));
            if (progress->changed) progress->changed();
        }
        if (options.on_entry) options.on_entry(static_cast<int>(i + 1));
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        const char* raw = HeaderOk(r) ? EntryName(entry) : nullptr;
        // The file may have changed since the first read.
        if (!raw || planned.name != raw) {
            std::printf("Could not read file info\n");
            return Fail(kDamaged);
        }
        const std::string target = staging + "/" + planned.target;
        if (planned.folder) {
            if (!MakeDirectoryPath(target)) return WriteError("Could not create folder", target);
            continue;
        }
        if (Failure f = WriteFile(a.get(), planned, target, options, buffer, written_files)) return f;
    }
    return {};
}

}  // namespace archive_install
