#pragma once
// Checking an installed mod's files against the record of its installation:
// every file the manifest names must be there (in available_addons or the
// engine's mod folder, wherever its folder is now) with the size and SHA-256
// it was installed with; where the entry's archives are still kept beside a
// download, they must match the catalogue's hashes the manifest kept. Slow
// for big mods (every file is read): call it on a worker.
#include <string>
#include <vector>

struct ModFilesCheck {
    bool recorded = false;             // the entry has a manifest to check against
    std::vector<std::string> missing;  // paths as recorded ("Mod/gamedata/a.ltx")
    std::vector<std::string> changed;  // there, but not the installed bytes
    std::vector<std::string> archives_changed;  // kept archives that no longer match their hash
    bool Whole() const { return recorded && missing.empty() && changed.empty() && archives_changed.empty(); }
};

// `kept_archives`: the entry's kept download files in set order (volumes,
// then the main archive), as many as the manifest holds hashes for, or none.
ModFilesCheck CheckModFiles(const std::string& entry_id, const std::vector<std::string>& kept_archives = {});

// The entry's kept download files (in its folder below downloads/) in set
// order: a set's volumes, then the main archive; none when the folder holds
// no archive or files that make no one set.
std::vector<std::string> KeptArchivesOf(const std::string& entry_id);

// One installed mod folder checked: every entry whose manifest names files
// in it, with its kept archives (see KeptArchivesOf). No entry: the folder
// was placed by hand and there is nothing to check it against.
struct FolderCheck {
    std::string folder;
    std::vector<std::string> entries;
    ModFilesCheck files;  // of those entries together
};
FolderCheck CheckModFolder(const std::string& folder);
