/*
 * Takes an exclusive, non-blocking flock on the game folder's lock file and keeps that descriptor
 * open for as long as the lock is held. A mutex guards the descriptor, so a second take in the
 * same process returns Held without opening the file again. An atomic flag records whether the
 * last try found another process holding the lock. The session registers the release, so a new
 * session starts without the lock.
 */
#include "mods/game_folder_lock.h"

#include "core/game_paths.h"
#include "platform/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <atomic>

namespace {
std::mutex lock_mutex;
int lock_fd = -1;  // guarded by lock_mutex
// Atomic so ModsManagedElsewhere can read it without taking lock_mutex.
std::atomic<bool> held_elsewhere{false};
}  // namespace

GameFolderLock TakeGameFolderLock(std::string* error) {
    std::lock_guard guard(lock_mutex);
    if (lock_fd >= 0) return GameFolderLock::Held;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(kGameFolderLockPath).parent_path(), ec);
    // The file stays when the launcher ends: removing it would race with a
    // launcher about to lock it.
    const int fd = ::open(kGameFolderLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = std::string(kGameFolderLockPath) + ": " + std::strerror(errno);
        return GameFolderLock::Unavailable;
    }
    // LOCK_NB makes a second launcher fail at once with EWOULDBLOCK instead of waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK) {
            held_elsewhere = true;
            return GameFolderLock::HeldElsewhere;
        }
        if (error) *error = std::string(kGameFolderLockPath) + ": " + std::strerror(why);
        return GameFolderLock::Unavailable;
    }
    // The flock lasts as long as this descriptor stays open.
    lock_fd = fd;
    held_elsewhere = false;
    return GameFolderLock::Held;
}

bool HoldsGameFolderLock() {
    std::lock_guard guard(lock_mutex);
    return lock_fd >= 0;
}

bool ModsManagedElsewhere() { return held_elsewhere; }

void ReleaseGameFolderLock() {
    std::lock_guard guard(lock_mutex);
    // Closing the descriptor is what releases the flock.
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
    held_elsewhere = false;
}

namespace {
// A session starts without the lock: its start-up asks for it.
const Session::Part part("mods/game_folder_lock", Session::Stage::State, ReleaseGameFolderLock);
}  // namespace
