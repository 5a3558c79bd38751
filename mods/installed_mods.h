#pragma once
// Installed mods: folders in "available_addons" (disabled) and in the engine's
// mod folder mod_dir (enabled); enabling and disabling move them between the
// two after a check for files that two mods would share.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct InstalledMod {
    std::filesystem::path path;  // as the directory walk found it
    std::string name;            // the folder's own name
    bool enabled = false;        // found in the engine mod folder
};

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


extern std::vector<InstalledMod> installed_mods;
extern ConflictMap pending_conflicts;
extern std::string pending_mod;
extern bool conflict_pending;
// A mod change that a crash cut short is being settled on a worker (see
// RecoverModFolders); the installed list waits for it.
extern bool mod_move_recovery_running;

// Never throws: a folder that cannot be listed contributes no records. With an
// empty mod_dir the engine mod folder is not listed. Dot-named folders are
// staging and removal folders of installs and moves, never mods.
std::vector<InstalledMod> ListInstalledMods();

// Builds a fresh list. On the frame thread (see Tasks::NameFrameThread) it
// replaces installed_mods at once; from a worker the new list goes through
// the frame's task queue and is swapped in when the next frame drains it.
// Either way a box whose state differs from where its folder was found (a
// pending conflict, a move that failed) keeps the state the user gave it.
void RefreshInstalledMods();

bool NaturalLess(const InstalledMod& a, const InstalledMod& b);
// Relative paths of the regular files below the folder; empty when the folder
// is missing or cannot be walked.
std::unordered_set<std::string> ListModFiles(const std::filesystem::path& folder);

// Compares the files of available_addons/<name> with every enabled mod's,
// ASCII letter case folded (folders too). Any thread; slow for big mods, so
// the screen runs it on a worker. A missing or empty candidate conflicts with
// nothing.
ConflictCheck FindConflicts(const std::string& name);

// Both refuse (false, disk untouched) when mod_dir is empty. Within one file
// system a move is one rename. Across file systems it is journalled: the
// folder is copied into a dot-named staging folder beside its new place,
// renamed into place, and only then is the source removed, so that
// RecoverInterruptedModMove() can finish or undo a move a crash cut short.
// Any thread; one move at a time.
bool EnableMod(const std::string& name);
bool DisableMod(const std::string& name);

// Start-up, before the installed list is built: a move that a crash or a
// kill interrupted is completed (the copy had been renamed into place) or
// rolled back (the partial copy goes, the source was never touched), so the
// mod is whole in exactly one place. Returns false when a journal was found
// that could not be settled (it is kept for the next start).
bool RecoverInterruptedModMove();

// Start-up, by the launcher that manages the game folder: the interrupted
// move first, then every leftover of an interrupted installation, update,
// uninstall or move (see mods/mod_folders.h). False when something is kept
// for the next start.
bool RecoverModFolders();

// Held while mod folders are moved, removed, checked or placed: an archive
// installation takes it to put its folders in place, so a new version never
// lands under a move (or a conflict check) of the old one half-way through.
std::unique_lock<std::mutex> LockModFolders();

struct UninstallResult {
    bool ok = false;
    std::string error;  // short reason when not ok
    // Files (or folders) the installations did not bring, or the player
    // changed: they stay, and so does the folder.
    int kept_files = 0;
    // The catalogue entries that have nothing installed any more.
    std::vector<std::string> forgotten;
};
// Removes the files of available_addons/<name> that the entries' recorded
// installations put there (as they put them), then the folders left empty,
// and forgets the entries that have no files left. A folder without any
// record (installed before records were kept, or by hand) goes whole, and
// every registry id that installed it is forgotten. Refuses an enabled mod
// (a folder of that name in the engine mod folder): it must be disabled
// first. Crash-safe: a kill leaves the folder as it was or as it ends up.
// Any thread.
UninstallResult UninstallMod(const std::string& name);

// Test hooks: empty lists, no conflict, no frame thread, no hand-over; a
// switch that makes every move take the copy path; and a hook called before
// each file of a cross-device copy is copied (false makes that copy fail).
void ResetInstalledModsForTesting();
void ForceCopyMovesForTesting(bool on);
void SetMoveCopyHookForTesting(std::function<bool(const std::filesystem::path& file)> hook);
