#pragma once
// Whether a file or folder may have changed since it was last read, from its
// identity (device, inode, size, change and modification times in
// nanoseconds) rather than from its contents: what the frame reads on every
// frame is parsed or listed again only when it changed.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what is at the path now (lstat is not used: a link is
// followed, as a read would follow it). Nothing there: exists is false.
FileIdentity IdentityOf(const std::string& path);

// Remembers the identities of what was read, and when. A file system keeps
// its times at the grain of a clock tick, so a file changed twice within one
// tick, in place and to the same size, keeps its identity: what changed
// shortly before it was read is therefore never taken as unchanged, and is
// read again until it has been still for a while.
class ReadMemo {
public:
    // True when every identity equals the remembered one and the last read
    // came well after the last change of each.
    bool Unchanged(const std::vector<FileIdentity>& now) const;
    // Called right after a read, with the identities taken before it.
    void Remember(std::vector<FileIdentity> read);
    void Forget();

private:
    std::vector<FileIdentity> read_;
    int64_t read_at_ns_ = 0;
    bool valid_ = false;
};
