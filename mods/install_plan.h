#pragma once
// The installation plan: the path policy of an archive installation. Which
// entry of the set goes where below the staging folder, and what refuses the
// whole set, and why, before anything is written: names that leave the
// folder or cannot be written, links, devices, encrypted entries, impossible
// sizes, two entries on one path, names that differ only in case, a lack of
// free space. Plain functions over what the reader listed (zip_reader.h);
// the only look at the disk is for links already below "available_addons"
// and for the free space.
#include "mods/install_failure.h"
#include "mods/zip_reader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace archive_install {

struct PlannedEntry {
    std::string name;    // as libarchive gives it, to recognise the entry in the second pass
    std::string target;  // below the staging folder, case-folded to the first spelling
    bool folder = false;
    int64_t size = 0;
};

struct ArchivePlan {
    std::string path;     // as the caller named it (for the lines)
    std::string fs_path;  // as the file system takes it
    std::vector<PlannedEntry> entries;
};

// What the whole set puts where. Paths are keyed by their ASCII-folded
// spelling, as the engine under Wine reads them: the first spelling seen is
// the one written.
struct PathTable {
    struct Node {
        std::string spelled;
        bool folder = false;
        size_t archive = 0;  // which archive of the set put a file here
    };
    std::map<std::string, Node> nodes;
};

// Everything the whole set will write, and the free space it needs.
struct Plan {
    std::vector<ArchivePlan> archives;
    uint64_t bytes = 0;
};

// Checks the archive `path` (the `archive_index`th of the set) as `listing`
// read it, enters its entries into `table` and adds it to `plan`. A later
// archive of the set replaces an earlier one's file on the same path.
Failure PlanArchive(const std::string& path, const ZipListing& listing, size_t archive_index, PathTable& table,
                    Plan& plan);

// Checks one entry and enters it into the table; fills `planned`.
// `checked_links` keeps the paths below "available_addons" known to be no link.
Failure PlanEntry(const ZipEntryHeader& header, size_t archive_index, PathTable& table,
                  std::set<std::string>& checked_links, PlannedEntry& planned);

// Refuses a plan that would leave less than the reserve free on the disk
// the files will be written to.
Failure CheckFreeSpace(const Plan& plan, const std::optional<uint64_t>& reserve_bytes);

// The number of entries the plan writes.
size_t EntryCount(const Plan& plan);

}  // namespace archive_install
