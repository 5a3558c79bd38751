/*
 * Reports whether a folder may have changed by draining a non-blocking inotify descriptor. Changed
 * compares the path and the folder's device and inode with those kept from the last call. On any
 * difference, or with no live watch, it builds a new watch and answers true. Otherwise any queued
 * event answers true, and an event that ends the watch sets watch_ to -1, so the next call
 * rebuilds it.
 */
#include "platform/folder_watch.h"

#include "platform/paths.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Two missing folders never match, so while nothing is at the path every call takes the rebuild
// branch and answers true.
bool SameFolder(const FileIdentity& a, const FileIdentity& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

}  // namespace

FolderWatch::~FolderWatch() { Close(); }

void FolderWatch::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    watch_ = -1;
}

bool FolderWatch::Changed(const std::string& path) {
    const FileIdentity now = IdentityOf(path);
    if (path != path_ || !SameFolder(now, folder_) || watch_ < 0) {
        Close();
        path_ = path;
        folder_ = now;
        if (!now.exists) return true;
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // If inotify_init1 or inotify_add_watch fails, watch_ stays -1 and the next call tries
        // again.
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, ToFsPath(path).c_str(), kEvents | IN_ONLYDIR);
        return true;
    }
    bool changed = false;
    // The events are read in place through a cast, so the buffer keeps their alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more. Anything else: the watch is of no use
            // any more; the next call makes a new one.
            if (n < 0 && errno != EAGAIN) Close();
            break;
        }
        changed = true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The folder went, or events were lost: start afresh.
            if (event->mask & (IN_IGNORED | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) watch_ = -1;
            // Each record is the fixed header followed by len bytes of padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return changed || watch_ < 0;
}
