#include "config/text_util.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool IsClassicSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsClassicSpace(text[b])) ++b;
    while (e > b && IsClassicSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    // A folder "opens" like a file and then fails on the first read (a
    // stream would throw from there), and a FIFO would wait for a writer:
    // only a regular file is read. O_NONBLOCK only matters for the latter.
    const int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    std::string content;
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    bool failed = false;
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;  // part of a file is not the file
        if (n <= 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (failed) return false;
    out = std::move(content);
    return true;
}

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one break
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

std::vector<std::string> SplitLines(std::string_view content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(content.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && content[end - 1] == '\r') --end;
        lines.emplace_back(content.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}
