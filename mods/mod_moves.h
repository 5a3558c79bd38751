#pragma once
// Enabling and disabling: a mod's folder moves between available_addons and
// the engine's mod folder, journalled when it crosses file systems, and the
// start-up's settling of what a crash cut short.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

// A name from a folder listing that names one folder: not "", ".", "..", a
// path, or a name with a line break (which the journal could not hold).
bool IsPlainModName(const std::string& name);

// How a move is carried out; the defaults are the player's.
struct MoveOptions {
    // Takes the journalled copy even within one file system, as a move
    // between two file systems does.
    bool always_copy = false;
    // Called on the moving thread before each file of a copy is copied;
    // false makes the copy fail there. Empty: every file is copied.
    std::function<bool(const std::filesystem::path& file)> before_copying_file;
};

// Both refuse (false, disk untouched) when mod_dir is empty. Within one file
// system a move is one rename. Across file systems it is journalled: the
// folder is copied into a dot-named staging folder beside its new place,
// renamed into place, and only then is the source removed, so that
// RecoverInterruptedModMove() can finish or undo a move a crash cut short.
// Any thread; one move at a time.
bool EnableMod(const std::string& name, const MoveOptions& options = {});
bool DisableMod(const std::string& name, const MoveOptions& options = {});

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
