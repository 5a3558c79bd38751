#pragma once
// The building blocks every change to a mod folder is made of, so that a
// crash or a kill at any point leaves each mod whole in exactly one place:
//
// - Work folders. Everything half-made lives in a dot-named container
//   ("<prefix>XXXXXX", one level down the real folder name) on the same file
//   system as the folder it will replace, so it can be put in place with one
//   rename. For "available_addons" the containers sit inside it (the engine
//   never reads it); for the engine's mod folder they sit in
//   LauncherFiles/ModsManager/work when that is on the mod folder's file
//   system, and only otherwise inside the mod folder itself.
// - A rebuild. A new state of an existing folder is built beside it (hard
//   links to the files that stay, plus the new ones) and swapped in with two
//   renames: the old folder into an aside container, the new one into place.
// - Recovery. At start-up every container left by a kill is settled: a
//   build or a copy is removed, an aside is put back when its folder is
//   missing from both places and removed otherwise, a removal is finished.
#include "mods/reason.h"

#include <functional>
#include <string>
#include <vector>

// Container prefixes (all start with a dot, so no listing takes them for mods).
// A build holds a folder's new state, an aside its old one (or the source of
// a move whose copy is in place), a copy a move's copy under way, the trash
// what is being removed.
inline constexpr const char* kBuildPrefix = ".velmora-build-";
inline constexpr const char* kAsidePrefix = ".velmora-aside-";
inline constexpr const char* kTrashPrefix = ".velmora-trash-";
inline constexpr const char* kCopyPrefix = ".velmora-copy-";

// The two places a mod folder can be.
enum class ModPlace { Addons, Engine };

// The folder of that place as the file system takes it ("available_addons",
// or the engine's mod folder); empty for Engine when fsgame.ltx names none.
std::string PlaceRoot(ModPlace place);

// Where that place's containers go (see above); created when missing. Empty
// when the place has no folder.
std::string WorkFolderFor(ModPlace place);

// A new container "<work>/<prefix>XXXXXX"; empty (errno set) on failure.
std::string MakeContainer(const std::string& work, const char* prefix);

// Removes a container whose contents are done with (an old state swapped
// out, a move's source): it is renamed to a trash container first, so a kill
// during the removal can never have it put back. False when something stayed.
bool DiscardContainer(const std::string& container);

// Removes a folder tree; false when something stayed.
bool RemoveTree(const std::string& path);

// Copies folders, regular files and links as they are; anything else fails
// the copy. `before_file` (may be empty) is called before each file is
// copied; false from it fails the copy.
bool CopyTree(const std::string& source, const std::string& target,
              const std::function<bool(const std::string& file)>& before_file = {});

// ASCII letters folded, as Wine compares names.
std::string FoldCase(std::string path);

// Whether an item of an existing folder goes: its path relative to that
// folder ('/' separators, as the folder spells it) and its full path.
using DropItemFn = std::function<bool(const std::string& relative, const std::string& full)>;

// Adds to `build` every item of `existing` that is not there yet, compared
// by path with ASCII case folded, and that `drop` does not take away. Files are hard
// linked (copied where the file system cannot link), links recreated,
// folders made; an item that would land on one of another type (a file
// where the build has a folder) fails the merge with `error` set, and
// `clash` (when given) set to conflicting_names. Nothing in `existing`
// changes.
bool MergeKeptItems(const std::string& existing, const std::string& build,
                    const DropItemFn& drop, std::string& error, Reason* clash = nullptr);

// Removes the folders below `root` (not root itself) that hold nothing.
void RemoveEmptyFolders(const std::string& root);

// Settles every container a kill left in either place (see above). Runs at
// start-up, before the installed list is first built, by the launcher that
// manages the game folder. Returns false when something could not be
// settled (it is tried again at the next start).
bool RecoverModFolderLeftovers();

// One folder's change from its old state to a new one, in three steps: Prepare
// builds the new state in a container beside the old one (nothing visible
// changes), Commit swaps it in with two renames, Finish removes what is left
// over. Undo (after Commit) puts the old state back. A kill between any two
// steps is settled by RecoverModFolderLeftovers.
class FolderRebuild {
public:
    using DropFn = DropItemFn;

    // name: the folder below either place. staged: a folder with the new
    // files (moved away from there), or empty for none. Items of the
    // existing folder that the staged one lacks and `drop` does not refuse
    // are kept. With prune, folders left empty go (the folder itself too).
    // False with `error` set when it cannot be built; nothing then changed
    // but the staged folder, which may have been moved into the build.
    bool Prepare(const std::string& name, const std::string& staged, const DropFn& drop, bool prune,
                 std::string& error);
    bool Commit(std::string& error);
    void Undo();
    void Finish();

    // Where the folder is (or goes, for a new one), and whether it was there.
    const std::string& target() const { return target_; }
    bool existed() const { return !aside_work_.empty(); }
    // The new state holds nothing: Commit removes the folder.
    bool empties() const { return empty_; }
    // Why Prepare refused, when it was not the disk: conflicting_names (a
    // file where the folder goes) or game_running; none otherwise.
    Reason refusal() const { return refusal_; }

private:
    std::string target_;
    std::string build_;            // the new state, ready to take target's place
    std::string build_container_;  // holds build_ (empty when build_ is the caller's staged folder)
    std::string aside_work_;       // where the aside container goes; empty for a new folder
    std::string aside_container_;
    bool empty_ = false;
    bool committed_ = false;
    Reason refusal_ = Reason::none;
};
