#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex root_override_mutex;
std::string root_override;
}  // namespace

std::string ToFsPath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

void SetGameRootForTesting(const std::string& folder) {
    std::lock_guard lock(root_override_mutex);
    root_override = folder;
}

std::string GetGameRoot() {
    {
        std::lock_guard lock(root_override_mutex);
        if (!root_override.empty()) return root_override;
    }
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    std::string exe(buf.data(), static_cast<size_t>(n));
    size_t cut = exe.find_last_of("\\/");
    if (cut == std::string::npos) return exe;
    return exe.substr(0, cut);
}

bool FileExists(const std::string& path) {
    // O_NONBLOCK: opening a FIFO planted under the name must not wait for a
    // writer. The type is checked on the opened file, not on the name.
    const int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

bool FileOrFolderExists(const std::string& path) {
    struct stat st{};
    return stat(ToFsPath(path).c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || FileExists(path));
}

bool NothingAt(const std::string& path) {
    struct stat st{};
    return stat(ToFsPath(path).c_str(), &st) != 0 && errno == ENOENT;
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

std::string EnterGameFolder() {
    const std::string root = GetGameRoot();
    if (root.empty()) return "cannot find the launcher's folder";
    if (chdir(root.c_str()) != 0) return "chdir " + root + ": " + std::strerror(errno);
    return std::string();
}
