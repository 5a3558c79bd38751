#include "platform/file_identity.h"

#include "platform/paths.h"

#include <sys/stat.h>

#include <ctime>

namespace {

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t WallClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// Longer than any file system's time-stamp grain (a few milliseconds for
// the kernel's coarse clock), short enough that a file edited by hand is
// cached a moment later.
constexpr int64_t kStillFor = 50'000'000;

}  // namespace

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    FileIdentity id;
    if (stat(ToFsPath(path).c_str(), &st) != 0) return id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified_ns = Nanoseconds(st.st_mtim);
    id.changed_ns = Nanoseconds(st.st_ctim);
    return id;
}

bool ReadMemo::Unchanged(const std::vector<FileIdentity>& now) const {
    if (!valid_ || now != read_) return false;
    for (const FileIdentity& id : read_)
        if (id.exists && (id.modified_ns > read_at_ns_ - kStillFor || id.changed_ns > read_at_ns_ - kStillFor))
            return false;
    return true;
}

void ReadMemo::Remember(std::vector<FileIdentity> read) {
    read_ = std::move(read);
    read_at_ns_ = WallClockNow();
    valid_ = true;
}

void ReadMemo::Forget() {
    read_.clear();
    valid_ = false;
}
