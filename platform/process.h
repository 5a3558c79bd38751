#pragma once
// Starting the engine: a Windows-style command line split into arguments and
// started without a shell, a Windows program through its runner (Wine or
// Proton) in a prefix of the launcher's own, its output in a log, and the
// wait until it exits.
//
// A start is prepared (PrepareEngineLaunch: the runner looked for, the prefix
// folder made, a snapshot of the environment) and run (RunEngineLaunch: spawn
// and wait), both on a worker. Neither shows anything: the result says
// what happened and the caller decides what the player sees.
#include <optional>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Splits a command line the way the Microsoft C runtime builds argv: spaces
// and tabs separate arguments, double quotes group, 2n backslashes before a
// quote give n backslashes and the quote toggles grouping, 2n+1 give n and a
// literal quote, "" inside a group is a literal quote; other backslashes are
// literal. The first argument (the program) follows the simpler program-name
// rule: quotes group, backslashes are always literal.
std::vector<std::string> SplitWindowsCommandLine(std::string_view command_line);

// True when the file starts with "MZ" (a Windows program).
bool IsWindowsProgram(const std::string& path);

// A Proton build started directly (`proton run`), outside PATH.
struct ProtonRunner {
    std::string folder;      // holds the `proton` script; empty: none found
    std::string steam_root;  // the Steam installation it belongs to; may be empty
};

// How a Windows program is run (the engine_* keys of launcher.ini).
struct RunnerSettings {
    std::string runner;   // a command line; empty: the first of DefaultRunners() found
    std::string prefix;   // WINEPREFIX; a relative path is taken from the working folder
    std::string game_id;  // GAMEID, for umu-run only
    std::string proton;   // PROTONPATH for umu-run; without umu-run, the Proton folder to start
};

// Finds Proton where PATH does not reach (the Steam libraries): the build in
// the named folder, or with an empty name the newest one. Not set: no Proton
// outside PATH.
using ProtonFinder = std::function<ProtonRunner(const std::string& named_folder)>;

// Tried in this order when no runner is configured: Proton through umu-run,
// then the Wine names of the common packages (Debian's wine64 package puts its
// loader only in /usr/lib/wine).
const std::vector<std::string>& DefaultRunners();

// Where `name` would be started from: a name without '/' is looked for in the
// folders of `path_list` (PATH's format), anything else is taken as it stands.
// Only an executable regular file counts.
std::optional<std::string> FindExecutable(const std::string& name, const std::string& path_list);

struct RunnerChoice {
    std::vector<std::string> argv;   // the runner's program and its own arguments; empty when none
    bool umu = false;                // umu-run: GAMEID and PROTONPATH go along
    bool proton = false;             // `proton run`: the Steam compatibility variables go along
    std::string steam_root;          // proton: its Steam installation
    std::vector<std::string> tried;  // what was looked for, in order (detection only)
};
// The configured runner split by the Windows rules, else the first of
// `candidates` that FindExecutable finds on `path_list` (its found path).
RunnerChoice ChooseRunner(const std::string& configured, const std::string& path_list,
                          const std::vector<std::string>& candidates = DefaultRunners());

// The runner for `settings`: the configured one; else umu-run on PATH; else,
// when engine_proton names a Proton folder, that Proton; else Wine on PATH
// (the rest of DefaultRunners()); else the newest Proton of the Steam
// libraries.
// `candidates` stands for DefaultRunners(), umu-run first.
RunnerChoice ChooseRunnerFor(const RunnerSettings& settings, const ProtonFinder& find_proton,
                             const std::string& path_list,
                             const std::vector<std::string>& candidates = DefaultRunners());

// `base` with what `proton run` needs: STEAM_COMPAT_DATA_PATH the
// compatibility-data folder (Proton keeps its Wine prefix in its "pfx"),
// STEAM_COMPAT_CLIENT_INSTALL_PATH the Steam folder when known. WINEPREFIX
// is Proton's own to set.
std::vector<std::string> ProtonEnvironment(const std::vector<std::string>& base, const std::string& compat_data,
                                           const std::string& steam_root);

// `base` ("NAME=value" entries) with WINEPREFIX set to `prefix`, and for
// umu-run GAMEID and, when set, PROTONPATH. Entries of those names in `base`
// are replaced; everything else is kept in its order.
std::vector<std::string> RunnerEnvironment(const std::vector<std::string>& base, const std::string& prefix,
                                           const RunnerSettings& settings, bool umu);

// The launcher's own environment, copied.
std::vector<std::string> CurrentEnvironment();

// The argument vector to start: the arguments as they are, or, for a Windows
// program, the runner's argv followed by them.
std::vector<std::string> LaunchArguments(const std::vector<std::string>& arguments, bool windows_program,
                                         const std::vector<std::string>& runner);

// What one engine start needs.
struct EngineStart {
    std::string command_line;  // as the launcher built it; its program is relative to the working folder
    RunnerSettings runner;
    ProtonFinder find_proton;
    std::string log_path;  // the child's standard output and error; the previous one is kept as "<log>.1"
    double report_within = 10.0;  // a failure ending sooner than this many seconds is reported
};

enum class LaunchProblem {
    None,
    EmptyCommand,   // nothing to start
    NoRunner,       // a Windows program and no runner found (RunnerChoice::tried says what)
    RunnerFailed,   // the runner could not be started
    ProgramFailed,  // a native program that could not be started
};

// A start prepared, ready to run.
struct PreparedLaunch {
    LaunchProblem problem = LaunchProblem::None;
    std::vector<std::string> tried;  // NoRunner: the runners looked for
    std::string file;                // what to spawn (a path, or a runner name for PATH)
    bool search_path = false;        // `file` is looked up on PATH
    std::vector<std::string> argv;
    std::vector<std::string> env;
    bool windows_program = false;
    std::string log_path;
    double report_within = 10.0;
    // When set and raised, the wait ends and the engine is left running: the
    // launcher is closing, and the game goes on without it.
    std::shared_ptr<std::atomic<bool>> stop_waiting;
    // Called on the waiting thread with the process id right after the
    // spawn succeeded (the launcher records the running engine).
    std::function<void(int pid)> on_started;
};

// Splits the command line, finds the runner of a Windows program, creates its
// prefix folder when missing and snapshots the environment.
PreparedLaunch PrepareEngineLaunch(const EngineStart& start);

struct EngineRun {
    LaunchProblem problem = LaunchProblem::None;  // not None: nothing ran
    std::vector<std::string> tried;               // NoRunner
    std::string program;                          // what was spawned (argv[0])
    std::string error;                            // why the spawn failed
    bool exited = false;                          // ended by exit(); else by `signal`
    int exit_code = 0;
    int signal = 0;
    double seconds = 0.0;  // from the start to the end of the wait
    // An early failure (a non-zero status or a signal within report_within):
    // the log's last lines, to show the player. Empty otherwise.
    bool early_failure = false;
    std::vector<std::string> log_tail;
    bool left_running = false;  // stop_waiting ended the wait before the engine
};

// Any thread: rotates the log, starts the child with only standard input
// (/dev/null), output and error (both the log) open, and waits for it.
EngineRun RunEngineLaunch(const PreparedLaunch& launch);

// Both steps at once, on the calling thread.
EngineRun RunEngine(const EngineStart& start);

// The last `count` lines of a file (line ends and a final empty line left
// out, each line at most 500 bytes); empty when it cannot be read.
std::vector<std::string> LastLines(const std::string& path, size_t count);
