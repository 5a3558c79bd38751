#include "core/running_engine.h"

#include "core/game_paths.h"
#include "platform/atomic_file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
std::atomic<bool> ours_running{false};
std::atomic<pid_t> ours_pid{0};  // the process this launcher recorded
}  // namespace

std::string ProcessStartTime(pid_t pid) {
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return {};
    // The name in parentheses may hold spaces and parentheses of its own:
    // the fields are counted from the last ')'. The start time is field 22.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n)
        if (!(fields >> field)) return {};
    // A zombie has ended already: nothing of the game is using any file.
    std::istringstream state(stat.substr(close + 1));
    std::string s;
    if (state >> s && s == "Z") return {};
    return field;
}

void RecordRunningEngine(pid_t pid) {
    ours_running = true;
    ours_pid = pid;
    const std::string start = ProcessStartTime(pid);
    if (start.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::path(kRunningEnginePath).parent_path(), ec);
    const ReplaceResult written = ReplaceFileContents(kRunningEnginePath, std::to_string(pid) + " " + start + "\n");
    if (!written.ok) std::fprintf(stderr, "the running engine is not recorded: %s\n", written.error.c_str());
}

void ForgetRunningEngine() {
    ours_running = false;
    const pid_t pid = ours_pid.exchange(0);
    if (pid <= 0) return;
    // Only our own record: another launcher's game may still run.
    std::ifstream in(kRunningEnginePath);
    long long recorded = 0;
    if (!(in >> recorded) || recorded != pid) return;
    in.close();
    std::error_code ec;
    fs::remove(kRunningEnginePath, ec);
}

bool GameRunning() {
    if (ours_running) return true;
    std::ifstream in(kRunningEnginePath);
    long long pid = 0;
    std::string start;
    if (!(in >> pid >> start) || pid <= 0) return false;
    return ProcessStartTime(static_cast<pid_t>(pid)) == start;
}
