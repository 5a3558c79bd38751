// A stand-in for the game engine (bin/Halcyon.exe) in the demo and the tests.
// It appends its command line to engine_log.txt in the working folder, writes
// a new save into appdata/savedgames/ (so the launcher's list changes after a
// start) and exits.
//
// Tests that need the exact argument vector set VELMORA_STUB_ARGV_FILE: each
// argument is then written to that file followed by a zero byte.
//
// More behaviour for tests, from the environment it inherits:
//   VELMORA_STUB_FD_FILE   the open descriptors, "fd target" per line
//   VELMORA_STUB_LINES     that many numbered lines, alternately on stdout and stderr
//   VELMORA_STUB_SLEEP_MS  runs that long before it ends
//   VELMORA_STUB_UNTIL_FILE  runs until that file exists (a test lets it end
//                          when it has seen what it needs; ten minutes at most)
//   VELMORA_STUB_EXIT      its exit status
//   VELMORA_STUB_SIGNAL    ends by raising that signal instead
//   VELMORA_STUB_USER_LTX  a line it appends to appdata/user.ltx (CR LF after
//                          it, as the engine writes), as a game whose settings
//                          the player changed in its menu
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

void WriteSave(const std::string& command_line) {
    std::error_code ec;
    const fs::path folder = fs::path("appdata") / "savedgames";
    fs::create_directories(folder, ec);
    if (ec) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    // Two starts within one second must not overwrite each other's save.
    fs::path save = folder / ("stub_" + std::string(stamp) + ".kesp");
    for (int n = 2; fs::exists(save, ec); ++n) {
        save = folder / ("stub_" + std::string(stamp) + "_" + std::to_string(n) + ".kesp");
    }
    if (FILE* f = std::fopen(save.c_str(), "wb")) {
        std::fprintf(f, "stub save\n%s\n", command_line.c_str());
        std::fclose(f);
    }
}

void AppendToUserLtx(const char* line) {
    std::error_code ec;
    fs::create_directories("appdata", ec);
    if (FILE* f = std::fopen("appdata/user.ltx", "ab")) {
        std::fprintf(f, "%s\r\n", line);
        std::fclose(f);
    }
}

int EnvNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Lists /proc/self/fd without the listing's own descriptor.
void WriteOpenFiles(const char* path) {
    std::string listing;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    const int own = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        char target[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
        listing += std::to_string(fd) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    }
    closedir(dir);
    if (FILE* f = std::fopen(path, "wb")) {
        std::fputs(listing.c_str(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        line += argv[i];
    }
    if (FILE* log = std::fopen("engine_log.txt", "ab")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
    if (const char* dump = std::getenv("VELMORA_STUB_ARGV_FILE")) {
        if (FILE* f = std::fopen(dump, "wb")) {
            for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
            std::fclose(f);
        }
    }
    if (const char* fds = std::getenv("VELMORA_STUB_FD_FILE")) WriteOpenFiles(fds);
    WriteSave(line);
    if (const char* setting = std::getenv("VELMORA_STUB_USER_LTX"); setting && *setting) AppendToUserLtx(setting);
    std::printf("stub engine: %s\n", line.c_str());
    const int lines = EnvNumber("VELMORA_STUB_LINES", 0);
    for (int i = 1; i <= lines; ++i) {
        std::fprintf(i % 2 ? stdout : stderr, "stub line %d\n", i);
        std::fflush(nullptr);  // keeps the two streams in order in one log
    }
    std::fflush(nullptr);
    if (const int ms = EnvNumber("VELMORA_STUB_SLEEP_MS", 0); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (const char* until = std::getenv("VELMORA_STUB_UNTIL_FILE"); until && *until) {
        // Bounded, so an engine of a test that failed half-way does not stay.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        std::error_code ec;
        while (!fs::exists(until, ec) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (const int sig = EnvNumber("VELMORA_STUB_SIGNAL", 0); sig > 0) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return EnvNumber("VELMORA_STUB_EXIT", 0);
}
