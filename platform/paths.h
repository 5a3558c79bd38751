#pragma once
// File-system helpers shared by the whole launcher.
//
// All paths are byte strings. The engine's files and the launcher's own path
// joins use Windows separators ("appdata\\", "\\fsgame.ltx"); on Linux a
// backslash is a separator too, so every path is passed through ToFsPath()
// where it meets the file system.
#include <cstddef>
#include <string>
#include <string_view>

// Turns every '\' into '/'.
std::string ToFsPath(std::string_view path);

// Folder of the running executable (from /proc/self/exe), without a trailing
// separator; empty when it cannot be read. Computed anew on every call.
std::string ExecutableFolder();

// The game's folder, where the launcher sits beside the engine: set once at
// start-up (the shell gives the executable's folder; a test its temporary
// game folder). Any thread.
void SetGameRoot(const std::string& folder);

// The folder SetGameRoot gave (without a trailing separator); until then,
// and after an empty one, the executable's folder.
std::string GetGameRoot();

// The launcher's one presence test: true when `path` is a regular file (or a
// link to one) that can be opened for reading. A folder, a device or a FIFO
// of that name, and a file that cannot be read, count as missing.
bool FileExists(const std::string& path);

// True when anything readable of a folder's or a file's kind stands at the
// path (a mod may be there as its extracted folder or as a file).
bool FileOrFolderExists(const std::string& path);

// True only when nothing stands at the path (a link to nothing counts as
// nothing: a write creates its target). A file that cannot be read, a folder,
// or a path whose folder cannot be searched is not missing: such a place must
// never be "created" over the player's file.
bool NothingAt(const std::string& path);

// Whether the path starts at the file-system root ("/" or "\\"): such an
// $app_data_root$ is used as it stands, not below the game's folder.
bool IsAbsolutePath(std::string_view path);

// Makes the launcher's own folder (GetGameRoot) the working folder, so that
// paths relative to the game's folder work whatever folder the launcher was
// started from. Returns the error text, empty on success.
std::string EnterGameFolder();

// The longest file name (one path component) the file systems we run on take,
// in bytes (NAME_MAX).
inline constexpr size_t kMaxFileNameBytes = 255;

// `name` itself when it fits kMaxFileNameBytes. A longer one is shortened the
// same way on every run (a kept partial download is found again under it) and
// differently for different names: its front, cut at a character boundary,
// then "~" and 16 hex digits of a hash of the whole name, then the name's
// last extension when that is short (".zip", ".resume", ".lock").
std::string FitFileName(const std::string& name);

// `path` with `suffix` added to its last component (a temporary, lock or
// resume file beside a file, a volume beside an archive), that component
// fitted by FitFileName.
std::string WithNameSuffix(const std::string& path, const std::string& suffix);

// Creates the folder and every missing parent ('/' or '\\' between them);
// true when all exist afterwards.
bool MakeDirectoryPath(const std::string& path);
