// Engine processes: Windows argument splitting, starting without a shell,
// Windows programs through a configured or detected runner in their prefix,
// the launch log and its early-failure tail, what the child inherits, and web
// pages through xdg-open.
#include "platform/process.h"
#include "platform/web.h"
#include "support/game_folder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One command line and the argument vector SplitWindowsCommandLine is expected to give for it.
struct SplitCase {
    const char* line;
    std::vector<std::string> expected;
};

// Empty or all-blank lines give no arguments at all; a quoted empty argument (`""`) still counts
// as one.
TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
    const SplitCase cases[] = {
        {"a b c", {"a", "b", "c"}},
        {"  p   a\t b  ", {"p", "a", "b"}},
        {"", {}},
        {" \t ", {}},
        {"bin/Halcyon.exe -start server(my save/single/alife/load) client(localhost)",
         {"bin/Halcyon.exe", "-start", "server(my", "save/single/alife/load)", "client(localhost)"}},
        // The program name keeps its backslashes; quotes only group there.
        {R"("C:\Program Files\x.exe" "a b" c)", {R"(C:\Program Files\x.exe)", "a b", "c"}},
        {R"(p\"x y" z)", {R"(p\x y)", "z"}},
        // 2n+1 backslashes before a quote: n backslashes and a literal quote.
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {R"(p a\"b)", {"p", R"(a"b)"}},
        // 2n backslashes before a quote: n backslashes, the quote groups.
        {R"(p a\\"b c")", {"p", R"(a\b c)"}},
        // Backslashes not before a quote are literal.
        {R"(p a\b\\c\)", {"p", R"(a\b\\c\)"}},
        {R"(p "a""b")", {"p", R"(a"b)"}},
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p a"b c"d e)", {"p", "ab cd", "e"}},
        {R"(p "unterminated arg)", {"p", "unterminated arg"}},
    };
    // The line is printed with a failure, so the case that broke can be seen in the output.
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitWindowsCommandLine(c.line), c.expected) << c.line;
    }
}

// With false, the arguments come back unchanged even though a runner is given. With true, the
// runner's argv is put in front: its path with a space stays one element and its own options come
// before the program.
TEST(LaunchArguments, WindowsProgramsGoThroughTheRunner) {
    const std::vector<std::string> args = {"bin/Halcyon.exe", "-x"};
    EXPECT_EQ(LaunchArguments(args, false, {"my-runner"}), args);
    EXPECT_EQ(LaunchArguments(args, true, {"/opt/my runner/run", "--fast"}),
              (std::vector<std::string>{"/opt/my runner/run", "--fast", "bin/Halcyon.exe", "-x"}));
}

// A folder of programs to stand in for PATH.
class FakeBin {
public:
    // Writes `script` to the folder plus `name`, making any subfolders first, then sets `perms`.
    // The default script is a shell script that exits 0, with owner read, write and execute, so it
    // counts as a runnable program. Narrower `perms` make a file that is there but not executable.
    void Program(const std::string& name, const std::string& script = "#!/bin/sh\nexit 0\n",
                 fs::perms perms = fs::perms::owner_all) const {
        const fs::path p = dir.path() / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << script;
        fs::permissions(p, perms);
    }
    // With no name this gives the folder itself, which the tests use as a PATH entry.
    std::string Path(const std::string& name = "") const { return (dir.path() / name).string(); }
    TempDir dir;
};

TEST(ChooseRunner, ConfiguredElseTheFirstThatExists) {
    // `umu` is the expected flag for the chosen runner, and `tried` lists, in order, what was
    // looked up before the search stopped.
    struct Case {
        std::vector<std::string> programs;  // executables placed in the fake PATH folder
        std::string configured;
        std::vector<std::string> argv;  // "@" stands for the folder
        bool umu;
        std::vector<std::string> tried;
    };
    // The whole candidate list, with "@" for the folder: what is expected as tried when none of
    // them is found, or only the last one.
    const std::vector<std::string> all = {"umu-run", "wine", "wine64", "@/lib/wine/wine64"};
    // The first candidate found wins, in candidate order, not in the order the files were made.
    // For example, with wine64 and wine present, umu-run is looked up and missed, then wine is
    // found; tried is {umu-run, wine}. A configured line is split by the Windows rules, so the
    // quoted path with a space is one element.
    const Case cases[] = {
        {{"wine", "wine64", "umu-run"}, "", {"@/umu-run"}, true, {"umu-run"}},
        {{"wine64", "wine"}, "", {"@/wine"}, false, {"umu-run", "wine"}},
        {{"wine64"}, "", {"@/wine64"}, false, {"umu-run", "wine", "wine64"}},
        {{"lib/wine/wine64"}, "", {"@/lib/wine/wine64"}, false, all},
        {{}, "", {}, false, all},
        // Configured: taken as it stands, nothing looked for.
        {{"wine"}, R"("/opt/my runner/run" --fast)", {"/opt/my runner/run", "--fast"}, false, {}},
        {{}, "/opt/umu/umu-run --verbose", {"/opt/umu/umu-run", "--verbose"}, true, {}},
    };
    for (const Case& c : cases) {
        FakeBin bin;
        for (const std::string& p : c.programs) bin.Program(p);
        // Three bare names to look up in PATH and one absolute path, which is checked as it
        // stands.
        std::vector<std::string> candidates = {"umu-run", "wine", "wine64", bin.Path("lib/wine/wine64")};
        // Expands a leading "@" to the fake folder; every argv and tried entry in the cases is
        // non-empty, so `s[0]` is always a real character.
        auto expand = [&](std::vector<std::string> v) {
            for (std::string& s : v)
                if (s[0] == '@') s = bin.dir.path().string() + s.substr(1);
            return v;
        };
        // The folder comes after a missing one and an empty entry (never the working folder).
        const RunnerChoice got = ChooseRunner(c.configured, "/nonexistent::" + bin.Path(), candidates);
        // `c.configured` marks the case in a failure; the detected cases all have it empty.
        EXPECT_EQ(got.argv, expand(c.argv)) << c.configured;
        EXPECT_EQ(got.umu, c.umu) << c.configured;
        EXPECT_EQ(got.tried, expand(c.tried)) << c.configured;
    }
}

// first/wine is plain data without execute permission and first/wine64 is a folder, so both
// lookups skip the first PATH entry and land in second/.
TEST(FindExecutable, OnlyExecutableRegularFilesCount) {
    FakeBin bin;
    bin.Program("first/wine", "data", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(bin.dir.path() / "first/wine64");  // a folder of that name
    bin.Program("second/wine");
    bin.Program("second/wine64");
    const std::string path = bin.Path("first") + ":" + bin.Path("second");
    EXPECT_EQ(FindExecutable("wine", path), bin.Path("second/wine"));
    EXPECT_EQ(FindExecutable("wine64", path), bin.Path("second/wine64"));
    EXPECT_EQ(FindExecutable("umu-run", path), std::nullopt);
    // A name that is already a path is returned as it is, even with an empty PATH, when it is
    // executable. The next line shows a non-executable file named by path gives nullopt whatever
    // PATH holds.
    EXPECT_EQ(FindExecutable(bin.Path("second/wine"), ""), bin.Path("second/wine"));
    EXPECT_EQ(FindExecutable(bin.Path("first/wine"), path), std::nullopt);
}

// As the expectations show, the third settings field supplies GAMEID and the fourth PROTONPATH.
TEST(RunnerEnvironment, PrefixAlwaysProtonKeysOnlyForUmu) {
    const std::vector<std::string> base = {"PATH=/usr/bin", "WINEPREFIX=/home/p/.wine", "GAMEID=old", "HOME=/home/p"};
    RunnerSettings plain{"", "", "umu-default", ""};
    RunnerSettings proton{"", "", "halcyon", "GE-Proton9-1"};
    struct Case {
        RunnerSettings settings;
        bool umu;
        std::vector<std::string> expected;
    };
    // WINEPREFIX is replaced where it stands in every case. GAMEID=old is kept unless umu is set,
    // and then it is replaced in place. PROTONPATH is appended at the end only for umu with a
    // non-empty value.
    const Case cases[] = {
        {plain, false, {"PATH=/usr/bin", "WINEPREFIX=/g/wineprefix", "GAMEID=old", "HOME=/home/p"}},
        {proton, false, {"PATH=/usr/bin", "WINEPREFIX=/g/wineprefix", "GAMEID=old", "HOME=/home/p"}},
        {plain, true, {"PATH=/usr/bin", "WINEPREFIX=/g/wineprefix", "GAMEID=umu-default", "HOME=/home/p"}},
        {proton, true,
         {"PATH=/usr/bin", "WINEPREFIX=/g/wineprefix", "GAMEID=halcyon", "HOME=/home/p", "PROTONPATH=GE-Proton9-1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(RunnerEnvironment(base, "/g/wineprefix", c.settings, c.umu), c.expected);
}

// Lines come back without their "\n" or "\r\n" and in file order, at most `count` of them from the
// end.
TEST(LastLines, TheTailWithoutLineEnds) {
    TempDir dir;
    const std::string file = (dir.path() / "log").string();
    std::string big;
    // Twenty thousand lines, so the three wanted lie at the very end of a large file.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";  // about 200 KB
    struct Case {
        std::string content;
        size_t count;
        std::vector<std::string> expected;
    };
    // Empty lines in the middle are kept, and a last line without a newline still counts. A
    // 2000-byte line is cut to 500 bytes from its start. In the last case, 499 bytes plus a
    // two-byte character is 501 bytes; the cut at 500 falls inside the character, so the whole
    // character goes and 499 bytes remain.
    const Case cases[] = {
        {"a\r\nb\r\nc\r\n", 2, {"b", "c"}},
        {"a\nb\n\nc", 10, {"a", "b", "", "c"}},
        {"", 10, {}},
        {big, 3, {"line 19997", "line 19998", "line 19999"}},
        {std::string(2000, 'x') + "\n", 1, {std::string(500, 'x')}},
        // A two-byte character across the cut goes whole.
        {std::string(499, 'x') + "\xD0\x9F" + "\n", 1, {std::string(499, 'x')}},
    };
    for (const Case& c : cases) {
        // Binary and truncating, so "\r\n" reaches LastLines unchanged and nothing is left over
        // from the previous case.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(LastLines(file, c.count), c.expected);
    }
    // A missing file gives an empty result rather than an error.
    EXPECT_TRUE(LastLines((dir.path() / "missing").string(), 10).empty());
}

// Arguments as the stub engine received them (VELMORA_STUB_ARGV_FILE).
std::vector<std::string> ReadArgv(const TempGameFolder& game, const std::string& file) {
    // The stub ends each argument with a NUL byte. Bytes after the last NUL are not turned into an
    // argument, and an empty file gives none.
    const std::string raw = game.Read(file);
    std::vector<std::string> argv;
    size_t start = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            argv.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    return argv;
}

class ProcessTest : public ::testing::Test {
protected:
    // Each test points the stub engine at argv.bin in its own game folder; the last argument of 1
    // overwrites any value left in the process environment.
    void SetUp() override { setenv("VELMORA_STUB_ARGV_FILE", game.Path("argv.bin").c_str(), 1); }
    // The environment is shared by the whole process, so every stub control is unset here and none
    // leaks into the next test's child.
    void TearDown() override {
        for (const char* v : {"VELMORA_STUB_ARGV_FILE", "VELMORA_STUB_LINES", "VELMORA_STUB_EXIT", "VELMORA_STUB_SIGNAL",
                              "VELMORA_STUB_FD_FILE", "VELMORA_STUB_SLEEP_MS"})
            unsetenv(v);
    }
    // The log path is given in Windows form with a backslash. `report_within` is the time, in
    // seconds, in which an abnormal end counts as a failed start; 0.0 makes every end too late to
    // count.
    EngineRun Run(const std::string& command_line, const RunnerSettings& runner = {}, double report_within = 10.0) {
        EngineStart start;
        start.command_line = command_line;
        start.runner = runner;
        start.log_path = "appdata\\engine.log";
        start.report_within = report_within;
        return RunEngine(start);
    }
    // A Windows program where the engine would be.
    void WindowsEngine() const { game.Write("bin/Halcyon.exe", std::string("MZ\x90\0\x03\0\0\0", 8)); }

    // gtest makes a new fixture for each test, so each test gets a fresh game folder.
    TempGameFolder game;
};

TEST_F(ProcessTest, ChildReceivesTheSplitArguments) {
    game.InstallStubEngine("bin/Halcyon.exe");
    game.Write("appdata/.keep", "");
    // The raw string needs the x delimiter because the text itself contains `)"`. The backslash in
    // the program name arrives as a slash, and `g\\h` keeps both backslashes because no quote
    // follows them.
    const EngineRun run = Run(R"x(bin\Halcyon.exe -a "b c" d\"e "f;$(touch pwned)" g\\h)x");
    ASSERT_EQ(run.problem, LaunchProblem::None) << run.error;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.early_failure);
    EXPECT_EQ(ReadArgv(game, "argv.bin"),
              (std::vector<std::string>{"bin/Halcyon.exe", "-a", "b c", "d\"e", "f;$(touch pwned)", R"(g\\h)"}));
    EXPECT_FALSE(fs::exists(game.path() / "pwned")) << "no shell may see the command line";
    // The run returned after the child's exit: its last act is done.
    EXPECT_NE(game.Read("appdata/engine.log").find("stub engine: bin/Halcyon.exe -a"), std::string::npos);
}

TEST_F(ProcessTest, ConfiguredRunnerGetsThePrefixAndUmuItsKeys) {
    WindowsEngine();
    FakeBin bin;
    // A runner that shows what it was given, in the launch log.
    const std::string script = "#!/bin/sh\nenv\necho \"args: $*\"\n";
    // Both runners run the same script: env writes the whole environment into the launch log, and
    // echo writes the arguments the script received.
    bin.Program("wine", script);
    bin.Program("umu-run", script);
    struct Case {
        RunnerSettings settings;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The three cases give the prefix with a backslash, with a trailing slash and as an absolute
    // path; each must resolve to this one WINEPREFIX.
    const std::string prefix = (game.path() / "appdata/wineprefix").string();
    // In the first case the runner is wine, not umu, so GAMEID and PROTONPATH must be absent even
    // though the settings name values for them.
    const Case cases[] = {
        {{bin.Path("wine") + " --fast", "appdata\\wineprefix", "umu-default", "GE-Proton"},
         {"WINEPREFIX=" + prefix + "\n", "args: --fast bin/Halcyon.exe -start x\n"},
         {"GAMEID=", "PROTONPATH="}},
        {{bin.Path("umu-run"), "appdata/wineprefix/", "umu-default", ""},
         {"WINEPREFIX=" + prefix + "\n", "GAMEID=umu-default\n", "args: bin/Halcyon.exe -start x\n"},
         {"PROTONPATH="}},
        {{bin.Path("umu-run"), game.Path("appdata/wineprefix"), "halcyon", "/opt/proton"},
         {"WINEPREFIX=" + prefix + "\n", "GAMEID=halcyon\n", "PROTONPATH=/opt/proton\n"},
         {}},
    };
    for (const Case& c : cases) {
        // Removing appdata makes each case create the prefix again, so the folder check is not
        // passed by an earlier round.
        fs::remove_all(game.path() / "appdata");
        const EngineRun run = Run("bin/Halcyon.exe -start x", c.settings);
        ASSERT_EQ(run.problem, LaunchProblem::None) << run.error;
        EXPECT_TRUE(fs::is_directory(prefix)) << "the prefix is created when missing";
        const std::string log = game.Read("appdata/engine.log");
        // The whole log is printed with a failure, so a missing or extra key can be seen in
        // context.
        for (const std::string& p : c.present) EXPECT_NE(log.find(p), std::string::npos) << p << "\n" << log;
        for (const std::string& a : c.absent) EXPECT_EQ(log.find(a), std::string::npos) << a << "\n" << log;
        // Everything else comes from the launcher's environment.
        EXPECT_NE(log.find("VELMORA_STUB_ARGV_FILE=" + game.Path("argv.bin") + "\n"), std::string::npos);
    }
}

TEST_F(ProcessTest, DetectedRunnerIsFoundOnPath) {
    WindowsEngine();
    FakeBin bin;
    bin.Program("wine64", "#!/bin/sh\necho \"runner $0: $*\"\n");
    // getenv may return null, so an empty string is saved instead. PATH is restored before any
    // assertion, so a failing ASSERT cannot leave it changed for later tests.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin.Path().c_str(), 1);
    // No runner is configured, so it must be detected on PATH, where only wine64 exists.
    const EngineRun run = Run("bin/Halcyon.exe -x", {"", "appdata\\pfx", "umu-default", ""});
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_EQ(run.problem, LaunchProblem::None) << run.error;
    // `program` reports the runner that was chosen, by its full path.
    EXPECT_EQ(run.program, bin.Path("wine64"));
    EXPECT_NE(game.Read("appdata/engine.log").find("runner " + bin.Path("wine64") + ": bin/Halcyon.exe -x"),
              std::string::npos);
}

TEST_F(ProcessTest, LogIsReplacedAndThePreviousOneKept) {
    game.InstallStubEngine("bin/Halcyon.exe");
    game.Write("appdata/engine.log", "from an older launcher\n");
    ASSERT_EQ(Run("bin/Halcyon.exe first").problem, LaunchProblem::None);
    ASSERT_EQ(Run("bin/Halcyon.exe second").problem, LaunchProblem::None);
    // Only one earlier log is kept: the second run moved the first run's log to engine.log.1, and
    // the older launcher's text is gone.
    EXPECT_EQ(game.Read("appdata/engine.log"), "stub engine: bin/Halcyon.exe second\n");
    EXPECT_EQ(game.Read("appdata/engine.log.1"), "stub engine: bin/Halcyon.exe first\n");

    // A planted link is moved aside, never written through.
    game.Write("elsewhere.txt", "keep");
    fs::remove(game.path() / "appdata/engine.log");
    fs::create_symlink(game.path() / "elsewhere.txt", game.path() / "appdata/engine.log");
    ASSERT_EQ(Run("bin/Halcyon.exe third").problem, LaunchProblem::None);
    EXPECT_EQ(game.Read("elsewhere.txt"), "keep");
    EXPECT_EQ(game.Read("appdata/engine.log"), "stub engine: bin/Halcyon.exe third\n");

    // No folder for the log: the engine still runs.
    fs::remove_all(game.path() / "appdata");
    ASSERT_EQ(Run("bin/Halcyon.exe fourth").problem, LaunchProblem::None);
    EXPECT_EQ(game.LastEngineLogLine(), "bin/Halcyon.exe fourth");
}

TEST_F(ProcessTest, EarlyFailureBringsTheLogTail) {
    game.InstallStubEngine("bin/Halcyon.exe");
    game.Write("appdata/.keep", "");
    setenv("VELMORA_STUB_LINES", "14", 1);
    std::vector<std::string> last10;
    for (int i = 5; i <= 14; ++i) last10.push_back("stub line " + std::to_string(i));
    struct Case {
        const char* exit;
        const char* signal;
        double report_within;
        bool early;
        int code;
        int sig;
    };
    // Exit 3 inside the window is early. Death by SIGTERM is early even with exit 0, and then
    // `exited` is false. A clean 0 is not early. With a 0.0 window even exit 3 is not early, and
    // the tail stays empty.
    const Case cases[] = {
        {"3", "", 10.0, true, 3, 0},
        {"0", "15", 10.0, true, 0, SIGTERM},
        {"0", "", 10.0, false, 0, 0},
        // Ended later than the report window: a game session that ended badly
        // is not reported as a failed start.
        {"3", "", 0.0, false, 3, 0},
    };
    for (const Case& c : cases) {
        setenv("VELMORA_STUB_EXIT", c.exit, 1);
        setenv("VELMORA_STUB_SIGNAL", c.signal, 1);
        const EngineRun run = Run("bin/Halcyon.exe", {}, c.report_within);
        ASSERT_EQ(run.problem, LaunchProblem::None);
        EXPECT_EQ(run.exited, c.sig == 0) << c.exit << c.signal;
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.signal, c.sig);
        EXPECT_EQ(run.early_failure, c.early) << c.exit << c.signal;
        EXPECT_EQ(run.log_tail, c.early ? last10 : std::vector<std::string>{});
        // Both streams of the engine, in order.
        const std::string log = game.Read("appdata/engine.log");
        // Position 0: the log begins with the stub's first line, followed by its output lines in
        // order.
        EXPECT_EQ(log.find("stub engine: bin/Halcyon.exe\nstub line 1\nstub line 2\n"), 0u) << log;
        EXPECT_NE(log.find("stub line 14\n"), std::string::npos);
    }
}

TEST_F(ProcessTest, ChildInheritsOnlyStandardStreams) {
    game.InstallStubEngine("bin/Halcyon.exe");
    game.Write("appdata/.keep", "");
    setenv("VELMORA_STUB_FD_FILE", game.Path("fds.txt").c_str(), 1);
    // What a launcher holds while a download runs: a file, a socket, a pipe,
    // none of them marked close-on-exec.
    const int file = ::open(game.Path("download.part").c_str(), O_WRONLY | O_CREAT, 0644);
    int sockets[2] = {-1, -1};
    int pipe_fds[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const EngineRun run = Run("bin/Halcyon.exe");
    // Closed before any assertion, so a failed ASSERT leaks none of them.
    for (int fd : {file, sockets[0], sockets[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
    ASSERT_EQ(run.problem, LaunchProblem::None);
    // The expectation resolves the log path with canonical to match what the stub writes: stdin on
    // /dev/null, stdout and stderr on the log, and no other line.
    const std::string log = fs::canonical(game.path() / "appdata/engine.log").string();
    EXPECT_EQ(game.Read("fds.txt"), "0 /dev/null\n1 " + log + "\n2 " + log + "\n");
}

TEST_F(ProcessTest, WhatCannotStartSaysWhy) {
    // Not executable: reported as ProgramFailed.
    game.Write("bin/Dunmark.exe", "plain data");
    EXPECT_EQ(Run("bin/Dunmark.exe -x").problem, LaunchProblem::ProgramFailed);
    // Executable but no program: no shell may step in to run it as a script.
    fs::permissions(game.path() / "bin/Dunmark.exe", fs::perms::owner_all);
    EXPECT_EQ(Run("bin/Dunmark.exe -x").problem, LaunchProblem::ProgramFailed);
    EXPECT_EQ(Run("bin/Missing.exe").problem, LaunchProblem::ProgramFailed);
    // A command that is only blanks splits into no arguments and is reported as EmptyCommand.
    EXPECT_EQ(Run("   ").problem, LaunchProblem::EmptyCommand);

    WindowsEngine();
    // A configured runner that does not exist is reported as RunnerFailed. `program` names its
    // first word, and `error` holds a message.
    const EngineRun run = Run("bin/Halcyon.exe", {"/nonexistent/runner -x", "", "", ""});
    EXPECT_EQ(run.problem, LaunchProblem::RunnerFailed);
    EXPECT_EQ(run.program, "/nonexistent/runner");
    EXPECT_FALSE(run.error.empty());
}

TEST_F(ProcessTest, WebPageOpensWithTheAddressAsOneArgument) {
    // The address holds a space, "&", "$( )" and ";", and it must arrive as exactly one argument.
    const std::string address = "https://example.org/a b?x=1&y=$(touch pwned);z";
    // A file the launcher holds open (a download, say) must not reach the
    // browser, which may run long after the launcher has ended.
    const int held = ::open(game.Path("held.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    setenv("VELMORA_STUB_FD_FILE", game.Path("web-fds.txt").c_str(), 1);
    // VELMORA_STUB_ENGINE stands in as the opener, so argv[0] is expected to be that path.
    ASSERT_TRUE(OpenWebPage(address, VELMORA_STUB_ENGINE));
    unsetenv("VELMORA_STUB_FD_FILE");
    ::close(held);
    // Not waited for by design: wait here until the opener has written its
    // save, which it does after the argument file.
    const fs::path saves = game.path() / "appdata" / "savedgames";
    // Waits at most 6000 × 10 ms, one minute, for the opener to write something into savedgames.
    for (int i = 0; i < 6000 && (!fs::exists(saves) || fs::is_empty(saves)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadArgv(game, "argv.bin"), (std::vector<std::string>{VELMORA_STUB_ENGINE, address}));
    EXPECT_FALSE(fs::exists(game.path() / "pwned"));
    std::istringstream fds(game.Read("web-fds.txt"));
    // Each line begins with a descriptor number, and every one must be a standard stream: 0, 1 or
    // 2.
    for (std::string line; std::getline(fds, line);) EXPECT_LT(std::stoi(line), 3) << line;
}

}  // namespace
