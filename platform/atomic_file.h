#pragma once
// Replacing a file's contents so that no reader and no crash ever sees it half
// written: the new bytes go to a file of their own beside the old one, which
// then takes the old one's place in a single rename.
#include <string>
#include <string_view>

struct ReplaceResult {
    bool ok = false;
    std::string error;  // what went wrong, for a diagnostic line; empty when ok
};

// Writes `bytes` as the new contents of `path` (a path with '\' separators
// works too). The old file stays whole when anything fails (a full disk, a
// folder that cannot be written). Keeps what the player set up around the
// file: its permission bits, and a symbolic link at `path` (the link's target
// gets the new contents, the link stays). A new file gets mode 0644 less the
// umask. The temporary file is created exclusively and never through a link
// planted in its place.
ReplaceResult ReplaceFileContents(const std::string& path, std::string_view bytes);

// Whether a file name is one of ReplaceFileContents' temporary files
// ("<name>.tmp-<pid>-<n>"): what a write cut short by a kill leaves beside
// its target.
bool IsReplacementTempName(std::string_view name);

// The line end a text file uses: "\r\n" when its first line ends in CR LF,
// else "\n" (also for a file without any line end).
std::string_view DetectLineEnd(std::string_view text);

// The line end of the file at `path` as it stands ("\n" when it is missing,
// unreadable or has no line end in its first 64 KiB), so a rewrite keeps the
// style the player's editor chose.
std::string_view LineEndOfFile(const std::string& path);

// ReplaceFileContents for the launcher's own writes: a failure is written as
// one line on standard error ("Could not write <path>: <why>"), once for as
// long as writes to that path keep failing (a field that saves on every
// keystroke does not flood the log); a good write re-arms the report.
bool ReplaceFileContentsOrReport(const std::string& path, std::string_view bytes);

// The report of ReplaceFileContentsOrReport, for a write its caller refused
// before trying (a file that exists but cannot be read).
void ReportWriteFailure(const std::string& path, const std::string& error);
