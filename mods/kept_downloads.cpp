/*
 * Measures and removes the per-entry download folders below kDownloadsFolder, passing over any
 * whose .lock file a download holds. The count and clear functions walk only idle folders. The
 * figure for the screen is measured on a worker through Tasks::Run. An atomic generation, bumped
 * by KeptDownloadsChanged from any thread, tells the frame thread when its cached figure is stale.
 */
#include "mods/kept_downloads.h"

#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/game_folder_lock.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Stable across runs and builds: a kept partial download is found again.
std::string Fnv1a(const std::string& text) {
    // Each byte is folded in by xor and then multiply, and the result is printed as exactly 16
    // zero-padded lower-case hex digits, so the suffix always has one length.
    unsigned long long h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", h);
    return buf;
}

std::string SafeFolderName(const std::string& id) {
    std::string safe;
    // Letters, digits, '-', '_' and '.' stay, and every other byte becomes '_', each byte of a
    // UTF-8 character included: "my mod" gives "my_mod".
    for (unsigned char c : id) safe += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? static_cast<char>(c) : '_';
    // The leading '_' keeps the name from being empty or dot-named. "" becomes "_" and ".cfg"
    // becomes "_.cfg", and both then differ from the id, so they get the hash suffix.
    if (safe.empty() || safe.front() == '.') safe.insert(0, "_");
    // Two ids that differ only in replaced characters keep folders of their own.
    if (safe != id) safe += "-" + Fnv1a(id);
    return FitFileName(safe);
}

std::string DownloadsRoot() { return std::string(kDownloadsFolder); }

// A running download holds the flock of its archive's .lock file. Another
// open file description of this process conflicts with it too.
bool InUse(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".lock") continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // If the lock cannot be taken without waiting, someone else holds it. If it is taken,
        // closing the descriptor below releases it again.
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
    // Folders are gathered before any callback runs, so a removal inside each does not disturb the
    // listing.
    for (fs::directory_iterator it(DownloadsRoot(), ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) folders.push_back(it->path());
    for (const fs::path& folder : folders)
        if (!InUse(folder)) each(folder);
}

// It starts one ahead of measured_generation, so the first screen call measures.
std::atomic<unsigned> generation{1};
// Frame thread.
unsigned measured_generation = 0;
long long shown_bytes = 0;
bool measuring = false;

}  // namespace

std::string DownloadFolderFor(const std::string& id) { return std::string(kDownloadsFolder) + SafeFolderName(id); }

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
        const fs::path folder = DownloadFolderFor(id);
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
        // The completion stores the generation captured when the walk began. If a download ends
        // mid-walk (3 becomes 4), measured_generation becomes 3, and the next call sees 3 != 4 and
        // measures again.
        measuring = Tasks::Run([] { return KeptDownloadBytes(); }, [now](long long bytes) {
            measuring = false;
            measured_generation = now;
            shown_bytes = bytes;
        });
    }
    return shown_bytes;
}

void StartClearingKeptDownloads() {
    // ClearKeptDownloads bumps the generation, so the next screen call measures anew. The
    // completion has nothing left to do.
    Tasks::Run([] { return ClearKeptDownloads(); }, [](long long) {});
}

namespace {

// A session starts with nothing measured and nothing running.
const Session::Part part("mods/kept_downloads", Session::Stage::State, [] {
    measured_generation = 0;
    shown_bytes = 0;
    measuring = false;
});

}  // namespace
