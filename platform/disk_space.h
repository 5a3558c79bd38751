#pragma once
// Free space, and the room the launcher never takes: a download or an
// installation that would leave less than the reserve free is refused, so
// the launcher never fills a player's disk.
#include <cstdint>
#include <optional>
#include <string>

struct DiskSpace {
    uint64_t free = 0;   // bytes an unprivileged writer may still use
    uint64_t total = 0;  // size of the file system
};

// The file system holding `path` (which must exist); nullopt when it cannot
// be asked.
std::optional<DiskSpace> DiskSpaceOf(const std::string& path);

// The larger of 1 GiB and 2 % of the disk.
uint64_t DiskReserve(uint64_t total);

// The bytes that may still be written: free less the reserve (0 when less is free).
uint64_t UsableBytes(const DiskSpace& space, uint64_t reserve);
