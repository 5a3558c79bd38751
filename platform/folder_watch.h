#pragma once
// Whether anything in a folder changed since the last look: a file created,
// written, removed or renamed in it, or the folder itself replaced. The
// kernel tells (inotify), so a folder listed on every frame is listed again
// only after a change. Frame thread (one owner).
#include "platform/file_identity.h"

#include <string>

class FolderWatch {
public:
    FolderWatch() = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch();

    // True when the folder at `path` may have changed since the last call:
    // always at the first call, for another path or another folder at the
    // path, while there is no folder there, and when no watch can be had
    // (the kernel's limit reached), so a caller that lists on true never
    // misses a change.
    bool Changed(const std::string& path);

private:
    void Close();

    int fd_ = -1;
    int watch_ = -1;
    std::string path_;
    FileIdentity folder_;
};
