#include "platform/process.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string EnvValue(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& entry : env)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return std::string();
}

void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string entry = name + "=" + value;
    for (std::string& e : env) {
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> raw;
    raw.reserve(strings.size() + 1);
    for (const std::string& s : strings) raw.push_back(const_cast<char*>(s.c_str()));
    raw.push_back(nullptr);
    return raw;
}

// engine.log for the child's output, the previous one kept beside it. The
// descriptor is never 0, 1 or 2, so the child's dup2 calls cannot clobber it.
// Falls back to /dev/null: a log that cannot be written must not stop the game.
int OpenLog(const std::string& path) {
    int fd = -1;
    if (!path.empty()) {
        const std::string file = ToFsPath(path);
        if (std::rename(file.c_str(), (file + ".1").c_str()) != 0 && errno != ENOENT)
            std::fprintf(stderr, "cannot keep the previous %s: %s\n", file.c_str(), std::strerror(errno));
        // No symlink followed: a planted link must not make the engine's
        // output overwrite some other file of the player's.
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), std::strerror(errno));
    }
    if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && fd < 3) {
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = high;
    }
    return fd;
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view s) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = s.size();

    // Program name: quotes only group; a backslash is a path separator there.
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) return args;
    {
        std::string program;
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = s[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && IsBlank(c)) {
                break;
            } else {
                program += c;
            }
        }
        args.push_back(std::move(program));
    }

    while (true) {
        while (i < n && IsBlank(s[i])) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = s[i];
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && s[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && s[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                    // An even run leaves the quote to the grouping rule below.
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && IsBlank(c)) break;
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

bool IsWindowsProgram(const std::string& path) {
    FILE* f = std::fopen(ToFsPath(path).c_str(), "rbe");
    if (!f) return false;
    char magic[2] = {0, 0};
    const size_t got = std::fread(magic, 1, 2, f);
    std::fclose(f);
    return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

const std::vector<std::string>& DefaultRunners() {
    static const std::vector<std::string> runners = {"umu-run", "wine", "wine64", "/usr/lib/wine/wine64"};
    return runners;
}

std::optional<std::string> FindExecutable(const std::string& name, const std::string& path_list) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (IsExecutableFile(name)) return name;
        return std::nullopt;
    }
    size_t start = 0;
    while (start <= path_list.size()) {
        size_t end = path_list.find(':', start);
        if (end == std::string::npos) end = path_list.size();
        const std::string dir = path_list.substr(start, end - start);
        // An empty entry would mean the working folder: the game's folder is
        // no place to pick up a program called "wine" from.
        if (!dir.empty()) {
            const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

RunnerChoice ChooseRunner(const std::string& configured, const std::string& path_list,
                          const std::vector<std::string>& candidates) {
    RunnerChoice choice;
    choice.argv = SplitWindowsCommandLine(configured);
    if (!choice.argv.empty()) {
        choice.umu = BaseName(choice.argv[0]) == "umu-run";
        return choice;
    }
    for (const std::string& name : candidates) {
        choice.tried.push_back(name);
        if (const auto found = FindExecutable(name, path_list)) {
            choice.argv = {*found};
            choice.umu = BaseName(name) == "umu-run";
            return choice;
        }
    }
    return choice;
}

namespace {

// Takes the Proton build into `choice`; false when there is none.
bool TakeProton(const ProtonRunner& proton, RunnerChoice& choice) {
    if (proton.folder.empty()) return false;
    choice.argv = {(fs::path(proton.folder) / "proton").string(), "run"};
    choice.proton = true;
    choice.steam_root = proton.steam_root;
    return true;
}

}  // namespace

RunnerChoice ChooseRunnerFor(const RunnerSettings& settings, const ProtonFinder& find_proton,
                             const std::string& path_list, const std::vector<std::string>& runners) {
    RunnerChoice choice = ChooseRunner(settings.runner, path_list, {runners.front()});
    if (!choice.argv.empty()) return choice;
    if (!settings.proton.empty() && find_proton) {
        choice.tried.push_back(settings.proton);
        if (TakeProton(find_proton(settings.proton), choice)) return choice;
    }
    RunnerChoice wine = ChooseRunner(std::string(), path_list, {runners.begin() + 1, runners.end()});
    wine.tried.insert(wine.tried.begin(), choice.tried.begin(), choice.tried.end());
    if (!wine.argv.empty() || !find_proton) return wine;
    wine.tried.push_back("Proton (Steam)");
    TakeProton(find_proton(std::string()), wine);
    return wine;
}

std::vector<std::string> ProtonEnvironment(const std::vector<std::string>& base, const std::string& compat_data,
                                           const std::string& steam_root) {
    std::vector<std::string> env = base;
    SetEnv(env, "STEAM_COMPAT_DATA_PATH", compat_data);
    if (!steam_root.empty()) SetEnv(env, "STEAM_COMPAT_CLIENT_INSTALL_PATH", steam_root);
    return env;
}

std::vector<std::string> RunnerEnvironment(const std::vector<std::string>& base, const std::string& prefix,
                                           const RunnerSettings& settings, bool umu) {
    std::vector<std::string> env = base;
    if (!prefix.empty()) SetEnv(env, "WINEPREFIX", prefix);
    if (umu) {
        SetEnv(env, "GAMEID", settings.game_id);
        if (!settings.proton.empty()) SetEnv(env, "PROTONPATH", settings.proton);
    }
    return env;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

std::vector<std::string> LaunchArguments(const std::vector<std::string>& arguments, bool windows_program,
                                         const std::vector<std::string>& runner) {
    if (!windows_program) return arguments;
    std::vector<std::string> argv = runner;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

PreparedLaunch PrepareEngineLaunch(const EngineStart& start) {
    PreparedLaunch launch;
    launch.log_path = start.log_path;
    launch.report_within = start.report_within;
    std::vector<std::string> arguments = SplitWindowsCommandLine(start.command_line);
    if (arguments.empty() || arguments[0].empty()) {
        launch.problem = LaunchProblem::EmptyCommand;
        return launch;
    }
    // The command line names the engine with Windows separators at times;
    // the program path meets the file system here.
    arguments[0] = ToFsPath(arguments[0]);
    launch.windows_program = IsWindowsProgram(arguments[0]);
    launch.env = CurrentEnvironment();
    if (!launch.windows_program) {
        // A bare engine name would be searched on PATH; the engine is a file
        // relative to the working folder.
        launch.file = arguments[0].find('/') == std::string::npos ? "./" + arguments[0] : arguments[0];
        launch.argv = std::move(arguments);
        return launch;
    }

    const RunnerChoice runner = ChooseRunnerFor(start.runner, start.find_proton, EnvValue(launch.env, "PATH"));
    if (runner.argv.empty()) {
        launch.problem = LaunchProblem::NoRunner;
        launch.tried = runner.tried;
        return launch;
    }
    std::string prefix;
    if (!start.runner.prefix.empty()) {
        // Wine takes only an absolute WINEPREFIX.
        std::error_code ec;
        fs::path absolute = fs::absolute(ToFsPath(start.runner.prefix), ec).lexically_normal();
        if (!absolute.has_filename()) absolute = absolute.parent_path();
        prefix = absolute.string();
        fs::create_directories(absolute, ec);
        // The runner makes a missing prefix itself or says why it cannot,
        // in the log the player gets to see.
        if (ec) std::fprintf(stderr, "cannot create the prefix %s: %s\n", prefix.c_str(), ec.message().c_str());
    }
    launch.env = runner.proton ? ProtonEnvironment(launch.env, prefix, runner.steam_root)
                               : RunnerEnvironment(launch.env, prefix, start.runner, runner.umu);
    launch.file = runner.argv[0];
    launch.search_path = runner.tried.empty() && launch.file.find('/') == std::string::npos;
    launch.argv = LaunchArguments(arguments, true, runner.argv);
    return launch;
}

EngineRun RunEngineLaunch(const PreparedLaunch& launch) {
    EngineRun run;
    run.problem = launch.problem;
    run.tried = launch.tried;
    if (launch.problem != LaunchProblem::None) return run;
    run.program = launch.file;

    const int log_fd = OpenLog(launch.log_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets standard input, output and error and nothing else of
    // the launcher's: no download file, socket or pipe stays open in a game
    // that may run for hours (or in the wineserver it leaves behind).
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (log_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The launcher's threads may block or ignore signals of their own; the
    // engine starts with a clean slate.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = CStrings(launch.argv);
    std::vector<char*> env = CStrings(launch.env);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = launch.search_path
                       ? posix_spawnp(&pid, launch.file.c_str(), &actions, &attr, argv.data(), env.data())
                       : posix_spawn(&pid, launch.file.c_str(), &actions, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (log_fd >= 0) ::close(log_fd);
    if (rc != 0) {
        run.problem = launch.windows_program ? LaunchProblem::RunnerFailed : LaunchProblem::ProgramFailed;
        run.error = std::strerror(rc);
        std::fprintf(stderr, "cannot start %s: %s\n", launch.file.c_str(), run.error.c_str());
        return run;
    }
    if (launch.on_started) launch.on_started(pid);

    int status = 0;
    if (launch.stop_waiting) {
        // A few checks a second: a closing launcher must not wait for a game
        // that may run for hours.
        for (;;) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno != EINTR)) break;
            if (launch.stop_waiting->load()) {
                run.left_running = true;
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } else {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : 0;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const bool failed = (run.exited && run.exit_code != 0) || run.signal != 0;
    if (failed && run.seconds < launch.report_within) {
        run.early_failure = true;
        run.log_tail = LastLines(launch.log_path, 10);
    }
    return run;
}

EngineRun RunEngine(const EngineStart& start) { return RunEngineLaunch(PrepareEngineLaunch(start)); }

std::vector<std::string> LastLines(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    if (path.empty() || count == 0) return lines;
    FILE* f = std::fopen(ToFsPath(path).c_str(), "rbe");
    if (!f) return lines;
    // A chatty engine can leave megabytes; the tail is all that is shown.
    constexpr long kTail = 64 * 1024;
    long offset = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        offset = size > kTail ? size - kTail : 0;
    }
    std::fseek(f, offset, SEEK_SET);
    std::string text;
    char buf[8192];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);

    size_t pos = 0;
    if (offset > 0) {
        // The first line read is most likely cut: start after it.
        const size_t nl = text.find('\n');
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 500) {
            // Cut before a character, not inside one: a cut UTF-8 sequence would
            // make the whole line read as Windows-1251 in the box.
            size_t cut = 500;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            line.resize(cut);
        }
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}
