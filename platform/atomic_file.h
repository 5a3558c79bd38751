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

// The line end a text file uses: "\r\n" when its first line ends in CR LF,
// else "\n" (also for a file without any line end).
std::string_view DetectLineEnd(std::string_view text);
