#pragma once
// The check before an enabling: which files the candidate in
// available_addons shares with the enabled mods, as Wine sees them.
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

// One file two mods share. The engine runs through Wine, which finds files
// without regard to ASCII letter case, so "Textures/A.dds" and
// "textures/a.dds" are the same file to it; both spellings are kept so the
// dialog can show where they differ.
struct SharedFile {
    std::string path;        // as the candidate spells it ('/' separators)
    std::string other_path;  // as the enabled mod spells it
    bool SpellingDiffers() const { return path != other_path; }
    bool operator==(const SharedFile& o) const { return path == o.path && other_path == o.other_path; }
};

// Mod name -> the files it shares with the candidate, names in byte order,
// files in byte order of the candidate's spelling.
using ConflictMap = std::map<std::string, std::vector<SharedFile>>;

// What the check before an enabling answered. A folder that could not be
// walked answers nothing: enabling then must not go ahead, since the files
// it would shadow are unknown.
struct ConflictCheck {
    ConflictMap conflicts;
    std::string error;  // why the check could not answer; empty when it did
    bool ok() const { return error.empty(); }
    // The mod can be enabled without asking the player.
    bool clear() const { return ok() && conflicts.empty(); }
};

// Relative paths of the regular files below the folder; empty when the folder
// is missing or cannot be walked.
std::unordered_set<std::string> ListModFiles(const std::filesystem::path& folder);

// Compares the files of available_addons/<name> with every enabled mod's,
// ASCII letter case folded (folders too). Any thread; slow for big mods, so
// the screen runs it on a worker. A missing or empty candidate conflicts with
// nothing.
ConflictCheck FindConflicts(const std::string& name);
