/*
 * Replaces a file's contents by writing a temporary file beside the target, copying the old
 * permission bits onto it, flushing it and renaming it over the target; any failure removes the
 * temporary and leaves the target whole. Temporary names join the process id and a counter, and
 * IsReplacementTempName recognises their pattern. Line ends are judged from the first line of
 * text. Write failures are printed once per path, tracked in a set under a mutex that a successful
 * write clears.
 */
#include "platform/atomic_file.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Atomic so that threads writing at once each take their own suffix.
std::atomic<unsigned> temp_counter{0};

std::string Errno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The file the new contents belong to: a symbolic link at `path` is followed
// (to its final target), so the link the player made stays a link.
std::string ResolveTarget(const std::string& path) {
    std::string target = path;
    // At most 40 links are followed, so a loop of links ends; the name then reached is used as it
    // stands.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        char buf[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), buf, sizeof buf - 1);
        // readlink failing returns the link itself as the target.
        if (n <= 0) return target;
        std::string link(buf, static_cast<size_t>(n));
        // A relative link is read against the link's own folder: "/g/user.ltx" pointing to
        // "../u.ltx" becomes "/g/../u.ltx".
        if (link[0] != '/') {
            const size_t slash = target.rfind('/');
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = link;
    }
    return target;
}

}  // namespace

ReplaceResult ReplaceFileContents(const std::string& path, std::string_view bytes) {
    const std::string target = ResolveTarget(ToFsPath(path));
    struct stat old{};
    // stat follows links, so this is the final file; when it is missing the new file keeps mode
    // 0644 less the umask.
    const bool existed = stat(target.c_str(), &old) == 0;
    // A folder or device at the target is refused before any temporary file is made.
    if (existed && !S_ISREG(old.st_mode)) return {false, target + " is not a regular file"};

    // Fitted to the longest file name: a target whose own name is near it
    // must still be replaceable.
    const std::string temp =
        WithNameSuffix(target, ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(temp_counter++));
    // O_EXCL with O_NOFOLLOW: a link or file planted under the temporary name
    // is never written through.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return {false, Errno("cannot create", temp)};
    // Closes and removes the temporary; only for use while fd is still open.
    auto fail = [&](const std::string& what) {
        ReplaceResult r{false, Errno(what, temp)};
        close(fd);
        unlink(temp.c_str());
        return r;
    };
    size_t done = 0;
    // A short write goes on from where it stopped; EINTR simply retries.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk rather than
            // with a stale message.
            if (n == 0) errno = ENOSPC;
            return fail("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    // Only the permission, setuid, setgid and sticky bits are copied, not the file type bits.
    if (existed && fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the mode of");
    // The data reaches the disk before the rename, so a crash cannot leave the target name on a
    // file whose bytes were never written.
    if (fsync(fd) != 0) return fail("cannot flush");
    // After a failed close the descriptor is gone, so fail() (which closes again) is not used.
    if (close(fd) != 0) {
        ReplaceResult r{false, Errno("cannot close", temp)};
        unlink(temp.c_str());
        return r;
    }
    // The temporary lies in the target's folder, so the rename stays on one file system and swaps
    // the name in one step.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        ReplaceResult r{false, Errno("cannot replace", target)};
        unlink(temp.c_str());
        return r;
    }
    return {true, {}};
}

bool IsReplacementTempName(std::string_view name) {
    const size_t at = name.rfind(".tmp-");
    // The last ".tmp-" counts and must have a name before it: ".tmp-1-2" alone is rejected.
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view rest = name.substr(at + 5);
    const size_t dash = rest.find('-');
    // One dash with digits on both sides: "a.ltx.tmp-812-3" matches, "a.ltx.tmp-812-" and
    // "a.ltx.tmp-8-1-2" do not.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 >= rest.size()) return false;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
    return true;
}

std::string_view DetectLineEnd(std::string_view text) {
    const size_t lf = text.find('\n');
    // Only the first line decides: "a\r\nb\n" gives CR LF; a text starting with "\n" has nothing
    // before it and gives LF.
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
    return "\n";
}

std::string_view LineEndOfFile(const std::string& path) {
    // O_NONBLOCK keeps a named pipe at the path from blocking the open.
    const int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "\n";
    std::string head;
    char buf[4096];
    // Reads only until the first line end appears, or about 64 KiB without one.
    while (head.size() < 64 * 1024) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
        if (head.find('\n') != std::string::npos) break;
    }
    close(fd);
    return DetectLineEnd(head);
}

namespace {
std::mutex report_mutex;
std::set<std::string> failing_paths;  // reported since their last good write
}  // namespace

void ReportWriteFailure(const std::string& path, const std::string& error) {
    // Keyed by the file-system form, so the '\' and '/' spellings of one path share one entry.
    const std::string shown = ToFsPath(path);
    std::lock_guard lock(report_mutex);
    // A path already in the set was reported before and prints nothing more.
    if (!failing_paths.insert(shown).second) return;
    std::fprintf(stderr, "Could not write %s: %s\n", shown.c_str(), error.c_str());
    std::fflush(stderr);
}

bool ReplaceFileContentsOrReport(const std::string& path, std::string_view bytes) {
    const ReplaceResult r = ReplaceFileContents(path, bytes);
    if (!r.ok) {
        ReportWriteFailure(path, r.error);
        return false;
    }
    std::lock_guard lock(report_mutex);
    // A good write clears the path, so its next failure is printed again.
    failing_paths.erase(ToFsPath(path));
    return true;
}
