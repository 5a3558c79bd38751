#include "mods/kept_downloads.h"

#include "core/game_paths.h"

#include "core/tasks.h"
#include "mods/catalogue.h"
#include "mods/download_manager.h"
#include "mods/game_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string DownloadsRoot() { return std::string(kModsManagerFolder) + "downloads"; }

// A running download holds the flock of its archive's .lock file. Another
// open file description of this process conflicts with it too.
bool InUse(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".lock") continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        if (held) return true;
    }
    return false;
}

long long FolderBytes(const fs::path& folder) {
    long long bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) bytes += static_cast<long long>(it->file_size(size_ec));
    }
    return bytes;
}

template <class Each>
void ForEachIdleFolder(Each each) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(DownloadsRoot(), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) folders.push_back(it->path());
    for (const fs::path& folder : folders)
        if (!InUse(folder)) each(folder);
}

std::atomic<unsigned> generation{1};
// Frame thread.
unsigned measured_generation = 0;
long long shown_bytes = 0;
bool measuring = false;

}  // namespace

long long KeptDownloadBytes() {
    long long bytes = 0;
    ForEachIdleFolder([&](const fs::path& folder) { bytes += FolderBytes(folder); });
    return bytes;
}

long long ClearKeptDownloads() {
    if (ModsManagedElsewhere()) return 0;
    long long freed = 0;
    ForEachIdleFolder([&](const fs::path& folder) {
        const long long bytes = FolderBytes(folder);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!ec) freed += bytes;
    });
    KeptDownloadsChanged();
    return freed;
}

void ClearKeptDownloadsOf(const std::vector<std::string>& ids) {
    if (ModsManagedElsewhere()) return;
    for (const std::string& id : ids) {
        const fs::path folder = DownloadManager::DownloadFolderFor(id);
        std::error_code ec;
        if (!fs::is_directory(folder, ec) || InUse(folder)) continue;
        fs::remove_all(folder, ec);
    }
    KeptDownloadsChanged();
}

void KeptDownloadsChanged() { ++generation; }

long long KeptDownloadBytesForScreen() {
    const unsigned now = generation.load();
    if (!measuring && measured_generation != now) {
        measuring = Tasks::Run([] { return KeptDownloadBytes(); }, [now](long long bytes) {
            measuring = false;
            measured_generation = now;
            shown_bytes = bytes;
        });
    }
    return shown_bytes;
}

void StartClearingKeptDownloads() {
    Tasks::Run([] { return ClearKeptDownloads(); }, [](long long) {});
}

void ResetKeptDownloadsForTesting() {
    measured_generation = 0;
    shown_bytes = 0;
    measuring = false;
}
