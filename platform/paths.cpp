#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex game_root_mutex;
std::string game_root;  // guarded by game_root_mutex
}  // namespace

std::string ToFsPath(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

void SetGameRoot(const std::string& folder) {
    std::lock_guard lock(game_root_mutex);
    game_root = folder;
}

std::string GetGameRoot() {
    {
        std::lock_guard lock(game_root_mutex);
        if (!game_root.empty()) return game_root;
    }
    return ExecutableFolder();
}

std::string ExecutableFolder() {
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

namespace {

// FNV-1a: stable across runs, builds and machines, unlike std::hash.
std::string StableHash(std::string_view text) {
    unsigned long long h = 1469598103934665603ull;
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = digits[h & 15];
    return out;
}

// An extension longer than this is no extension worth keeping whole.
constexpr size_t kKeptExtensionBytes = 32;

}  // namespace

std::string FitFileName(const std::string& name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    std::string extension;
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= kKeptExtensionBytes)
        extension = name.substr(dot);
    const std::string tag = "~" + StableHash(name);
    size_t cut = kMaxFileNameBytes - tag.size() - extension.size();
    // Never half a UTF-8 character: the name stays valid text for the file
    // manager and the diagnostic lines.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + tag + extension;
}

std::string WithNameSuffix(const std::string& path, const std::string& suffix) {
    const size_t sep = path.find_last_of("/\\");
    const size_t start = sep == std::string::npos ? 0 : sep + 1;
    return path.substr(0, start) + FitFileName(path.substr(start) + suffix);
}

bool MakeDirectoryPath(const std::string& path) {
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.empty() || prefix.back() == ':') continue;
        if (prefix.back() == '/' || prefix.back() == '\\') continue;  // "a//b": the step was taken already
        if (mkdir(ToFsPath(prefix).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}
