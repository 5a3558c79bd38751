/*
 * Asks statvfs for the space of the file system holding a path, and derives the reserve kept free
 * and the bytes usable above it.
 */
#include "platform/disk_space.h"

#include "platform/paths.h"

#include <sys/statvfs.h>

#include <algorithm>

std::optional<DiskSpace> DiskSpaceOf(const std::string& path) {
    struct statvfs st {};
    if (statvfs(ToFsPath(path).c_str(), &st) != 0) return std::nullopt;
    return DiskSpace{static_cast<uint64_t>(st.f_bavail) * st.f_frsize, static_cast<uint64_t>(st.f_blocks) * st.f_frsize};
}

// A 500 GiB disk keeps 10 GiB; a 32 GiB disk keeps 1 GiB.
uint64_t DiskReserve(uint64_t total) { return std::max<uint64_t>(uint64_t{1} << 30, total / 50); }

uint64_t UsableBytes(const DiskSpace& space, uint64_t reserve) {
    return space.free > reserve ? space.free - reserve : 0;
}
