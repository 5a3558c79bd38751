// Starting the engine: executable choice, the command lines, the engine on a
// worker while the frame goes on, a second start refused, what happens to the
// picked save, and what the player is told when the engine fails at once.
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/shutdown.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "platform/message_box.h"
#include "screens/main_screen.h"
#include "screens/saved_games.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"
#include "ui/window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// An empty save picks StartGameCommandLine. Otherwise LoadSaveCommandLine gets the save.
struct CommandLineCase {
    LaunchSwitches switches;
    std::string extra;
    std::string save;  // empty: StartGame's line
    std::string expected;
};

// Each switch brings its own leading space, in the order -lua_dbg, -ss_jpg, -noprefetch. Extra is
// appended as it stands. A save goes between the executable and the switches as "-start
// server(<save>/single/alife/load) client(localhost)".
TEST(CommandLines, JoinPartsWithoutSeparators) {
    const std::string exe = "bin/Halcyon.exe";
    const CommandLineCase cases[] = {
        {{}, "", "", "bin/Halcyon.exe"},
        {{true, true, true}, " -nosound -foo", "", "bin/Halcyon.exe -lua_dbg -ss_jpg -noprefetch -nosound -foo"},
        {{false, true, false}, "", "", "bin/Halcyon.exe -ss_jpg"},
        // Extra text without its own leading space sticks to what precedes it.
        {{}, "-x", "", "bin/Halcyon.exe-x"},
        {{false, false, true}, "-x", "", "bin/Halcyon.exe -noprefetch-x"},
        {{true, false, false}, "", "quicksave",
         "bin/Halcyon.exe -start server(quicksave/single/alife/load) client(localhost) -lua_dbg"},
        // A save name with spaces goes in as it is, without quotes.
        {{}, " -z", "my old save",
         "bin/Halcyon.exe -start server(my old save/single/alife/load) client(localhost) -z"},
        {{true, true, true}, "", "100%",
         "bin/Halcyon.exe -start server(100%/single/alife/load) client(localhost) -lua_dbg -ss_jpg -noprefetch"},
    };
    for (const CommandLineCase& c : cases) {
        const std::string line = c.save.empty() ? StartGameCommandLine(exe, c.switches, c.extra)
                                                : LoadSaveCommandLine(exe, c.save, c.switches, c.extra);
        EXPECT_EQ(line, c.expected);
    }
}

struct ExecutableCase {
    bool halcyon;
    bool dunmark;
    bool from_game_folder;
    std::optional<std::string> expected;
};

// Halcyon wins when both files exist. The result is the relative path "bin/...", so from the
// elsewhere folder nothing is found even though both files exist.
TEST(ChooseEngineExecutable, PrefersHalcyonRelativeToTheWorkingFolder) {
    const ExecutableCase cases[] = {
        {true, false, true, "bin/Halcyon.exe"},
        {false, true, true, "bin/Dunmark.exe"},
        {true, true, true, "bin/Halcyon.exe"},
        {false, false, true, std::nullopt},
        {true, true, false, std::nullopt},
    };
    for (const ExecutableCase& c : cases) {
        TempGameFolder game;
        if (c.halcyon) game.Write("bin/Halcyon.exe", "x");
        if (c.dunmark) game.Write("bin/Dunmark.exe", "x");
        game.Write("elsewhere/readme.txt", "");
        // From here on, relative bin/ paths resolve under elsewhere, which has no bin folder.
        if (!c.from_game_folder) fs::current_path(game.path() / "elsewhere");
        EXPECT_EQ(ChooseEngineExecutable(), c.expected) << c.halcyon << c.dunmark << c.from_game_folder;
    }
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_data_root = "appdata\\";
        game.Write("appdata/.keep", "");
        // Each box is stored as "caption|text", so one string holds both parts, e.g.
        // "ERROR!!!|Halcyon.exe or Dunmark.exe not found!".
        SetMessageSink([this](const std::string& caption, const std::string& text) {
            messages.push_back(caption + "|" + text);
        });
    }
    void TearDown() override {
        SetMessageSink({});
        // Cleared so a slow, failing or chatty stub set by one test does not carry over into the
        // next.
        for (const char* v : {"VELMORA_STUB_SLEEP_MS", "VELMORA_STUB_EXIT", "VELMORA_STUB_LINES"}) unsetenv(v);
    }
    // The engine has ended and its result has reached the frame thread.
    static void EngineEnded() {
        // Workers are waited for first because the engine's result reaches the frame thread as a
        // frame task. Draining before the worker ends could miss that task.
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
    }

    TempGameFolder game;
    std::vector<std::string> messages;
};

TEST_F(LaunchTest, StartGameRunsTheEngineWithTheBuiltLine) {
    game.InstallStubEngine("bin/Dunmark.exe");
    game_launch.switches.lua_dbg = true;
    game_launch.switches.no_prefetch = true;
    // The custom key is appended after the switches, with its own leading space.
    launcher_settings.custom_user_key = " -nointro";
    StartGame();
    EngineEnded();
    EXPECT_EQ(game.LastEngineLogLine(), "bin/Dunmark.exe -lua_dbg -noprefetch -nointro");
    EXPECT_FALSE(EngineRunning());
    EXPECT_TRUE(messages.empty());
}

// The 700 ms sleep keeps the engine running through the three further start calls. The worker
// count and the single log line show that each call was refused.
TEST_F(LaunchTest, EngineRunsOnAWorkerAndASecondStartIsRefused) {
    game.InstallStubEngine("bin/Halcyon.exe");
    setenv("VELMORA_STUB_SLEEP_MS", "700", 1);
    selected_save = "quicksave";
    StartGame();
    // Back on the frame thread while the engine runs.
    EXPECT_TRUE(EngineRunning());
    EXPECT_EQ(Tasks::RunningWorkers(), 1u);
    StartGame();
    LoadSelectedSave();
    StartGameAndWait();
    EXPECT_EQ(Tasks::RunningWorkers(), 1u);
    EngineEnded();
    EXPECT_FALSE(EngineRunning());
    EXPECT_FALSE(fs::exists(kRunningEnginePath)) << "the record outlived the game";
    EXPECT_EQ(game.Read("engine_log.txt"), "bin/Halcyon.exe\n") << "one engine only";
    EXPECT_EQ(selected_save, "quicksave") << "a refused load forgets nothing";
    EXPECT_TRUE(messages.empty());
    // Once it has ended, the next start goes through.
    unsetenv("VELMORA_STUB_SLEEP_MS");
    StartGame();
    EngineEnded();
    EXPECT_EQ(game.Read("engine_log.txt"), "bin/Halcyon.exe\nbin/Halcyon.exe\n");
}

// Quit while the game runs: the launcher's workers end at once and the game
// goes on (it is no longer the launcher's to wait for).
TEST_F(LaunchTest, ClosingTheLauncherWhileTheEngineRunsLeavesTheGameRunning) {
    game.InstallStubEngine("bin/Halcyon.exe");
    setenv("VELMORA_STUB_SLEEP_MS", "2000", 1);
    StartGame();
    ASSERT_TRUE(EngineRunning());
    // The engine is recorded once it has started (on the worker).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The worker writes the record only after the engine has started. Cancelling before that would
    // test nothing.
    while (game.Read(kRunningEnginePath).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CancelRunningWork();
    EngineEnded();
    int status = 0;
    // With WNOHANG, waitpid returns 0 only while some child exists and none has ended, so the game
    // is still running and nobody has reaped it.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), 0) << "the launcher waited for the game to end";
    EXPECT_TRUE(messages.empty());
    // The record stays for a launcher started later: it names the running game.
    std::istringstream record(game.Read(kRunningEnginePath));
    pid_t pid = 0;
    std::string start;
    ASSERT_TRUE(record >> pid >> start) << "no record of the running game";
    EXPECT_EQ(ProcessStartTime(pid), start);
    StartAfresh("core/shutdown");
    // Blocks until the stub's 2 s sleep is over.
    waitpid(-1, &status, 0);  // the test, unlike the launcher, stays to reap it
    EXPECT_EQ(ProcessStartTime(pid), "") << "the record names a game that has ended";
}

// The save stays selected while the engine runs and is cleared only once the engine's result has
// been drained on the frame thread.
TEST_F(LaunchTest, LoadSaveForgetsTheSaveWhenTheEngineHasEnded) {
    game.InstallStubEngine("bin/Halcyon.exe");
    setenv("VELMORA_STUB_SLEEP_MS", "300", 1);
    selected_save = "my save";
    game_launch.switches.jpg_screenshots = true;
    LoadSelectedSave();
    EXPECT_EQ(selected_save, "my save") << "still shown while the engine runs";
    EngineEnded();
    EXPECT_EQ(game.LastEngineLogLine(), "bin/Halcyon.exe -start server(my save/single/alife/load) client(localhost) -ss_jpg");
    EXPECT_EQ(selected_save, "");
}

// No executable means no worker starts. Both calls show the message at once, which is why no
// EngineEnded is needed, and the save is kept.
TEST_F(LaunchTest, NoEngineShowsTheMessageAndKeepsTheSave) {
    selected_save = "quicksave";
    LoadSelectedSave();
    StartGame();
    EXPECT_EQ(messages, (std::vector<std::string>{"ERROR!!!|Halcyon.exe or Dunmark.exe not found!",
                                                  "ERROR!!!|Halcyon.exe or Dunmark.exe not found!"}));
    EXPECT_EQ(selected_save, "quicksave");
    EXPECT_FALSE(EngineRunning());
}

// A file that exists but is not a program still counts as found. When it fails to start, the save
// is cleared and no box is shown.
TEST_F(LaunchTest, EngineThatCannotStartStillForgetsTheSave) {
    game.Write("bin/Halcyon.exe", "not a program");
    selected_save = "quicksave";
    LoadSelectedSave();
    EngineEnded();
    EXPECT_EQ(selected_save, "");
    EXPECT_FALSE(EngineRunning());
    EXPECT_TRUE(messages.empty());
}

TEST_F(LaunchTest, EngineThatFailsAtOnceShowsItsStatusAndLastLines) {
    game.InstallStubEngine("bin/Halcyon.exe");
    setenv("VELMORA_STUB_EXIT", "3", 1);
    setenv("VELMORA_STUB_LINES", "12", 1);
    StartGame();
    EngineEnded();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& box = messages[0];
    EXPECT_EQ(box.rfind("ERROR!!!|ui_launcher_engine_exit_status 3.", 0), 0u) << box;
    std::string tail;
    for (int i = 3; i <= 12; ++i) tail += "\nstub line " + std::to_string(i);
    EXPECT_EQ(box.substr(box.size() - tail.size()), tail) << box;
    EXPECT_EQ(box.find("stub line 2\n"), std::string::npos) << "only the last 10 lines";
    EXPECT_NE(box.find("appdata/engine.log:"), std::string::npos) << box;
    const std::string log = game.Read("appdata/engine.log");
    for (int i = 1; i <= 12; ++i) EXPECT_NE(log.find("stub line " + std::to_string(i) + "\n"), std::string::npos);

    // Quick start reports the same before the launcher ends.
    messages.clear();
    // Unlike StartGame, this reports before returning, with no EngineEnded call.
    StartGameAndWait();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("stub line 12"), std::string::npos);
}

// Only the first word of engine_runner is named as the failing program: "/nonexistent/runner
// --fast" shows "/nonexistent/runner: ".
TEST_F(LaunchTest, RunnerThatCannotStartIsShownWithTheKeyToSet) {
    game.Write("bin/Halcyon.exe", std::string("MZ\x90\0", 4));
    launcher_settings.engine_runner = "/nonexistent/runner --fast";
    selected_save = "quicksave";
    LoadSelectedSave();
    EngineEnded();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("ERROR!!!|ui_launcher_runner_failed /nonexistent/runner: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("engine_runner"), std::string::npos) << messages[0];
    EXPECT_EQ(selected_save, "");
    EXPECT_FALSE(EngineRunning());
}

// The tried runners are joined by ", " and end with a period. A signal is shown as its number and
// name. The backslash in "x\\engine.log" comes out as "x/engine.log". A run that is not an early
// failure, a failed program with nothing to say, and a default run all give "".
TEST(EngineRunMessage, SaysWhatWasTriedAndWhatToSet) {
    TempGameFolder game;
    struct Case {
        EngineRun run;
        std::string expected;
    };
    EngineRun no_runner;
    no_runner.problem = LaunchProblem::NoRunner;
    no_runner.tried = {"umu-run", "wine", "wine64", "/usr/lib/wine/wine64"};
    EngineRun runner_failed;
    runner_failed.problem = LaunchProblem::RunnerFailed;
    runner_failed.program = "/opt/wine/bin/wine";
    runner_failed.error = "Permission denied";
    EngineRun signalled;
    signalled.signal = SIGSEGV;
    signalled.early_failure = true;
    signalled.log_tail = {"err:module:import_dll Library d3dx9_43.dll not found", ""};
    EngineRun late = signalled;
    late.early_failure = false;
    EngineRun quiet;
    quiet.problem = LaunchProblem::ProgramFailed;
    const Case cases[] = {
        {no_runner,
         "ui_launcher_no_runner umu-run, wine, wine64, /usr/lib/wine/wine64.\nui_launcher_runner_key engine_runner"},
        {runner_failed,
         "ui_launcher_runner_failed /opt/wine/bin/wine: Permission denied.\nui_launcher_runner_key engine_runner"},
        {signalled,
         "ui_launcher_engine_signal 11 (SIGSEGV).\n\nui_launcher_engine_log_tail x/engine.log:\n"
         "err:module:import_dll Library d3dx9_43.dll not found\n"},
        {late, ""},
        {quiet, ""},
        {EngineRun{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EngineRunMessage(c.run, "x\\engine.log"), c.expected);
}

// With a runner set, the prefix defaults to app_data_root plus "wineprefix" and the game id to
// "umu-default". Without engine_runner, both runner and proton come back empty, while the prefix
// and game id keys are used as written.
TEST(EngineStartFor, RunnerKeysWithTheirDefaults) {
    TempGameFolder game;
    app_data_root = "appdata\\";
    game.Write("launcher.ini", "[launcher_options]\nengine_runner = umu-run\nengine_proton = GE-Proton9-1\n");
    ASSERT_TRUE(ReadLauncherSettings());
    EngineStart start = EngineStartFor("bin/Halcyon.exe");
    EXPECT_EQ(start.runner.runner, "umu-run");
    EXPECT_EQ(start.runner.prefix, "appdata\\wineprefix");
    EXPECT_EQ(start.runner.game_id, "umu-default");
    EXPECT_EQ(start.runner.proton, "GE-Proton9-1");
    EXPECT_EQ(start.log_path, "appdata\\engine.log");
    game.Write("launcher.ini", "[launcher_options]\nengine_prefix = /games/pfx\nengine_game_id = umu-12345\n");
    ASSERT_TRUE(ReadLauncherSettings());
    start = EngineStartFor("bin/Halcyon.exe");
    EXPECT_EQ(start.runner.runner, "");
    EXPECT_EQ(start.runner.prefix, "/games/pfx");
    EXPECT_EQ(start.runner.game_id, "umu-12345");
    EXPECT_EQ(start.runner.proton, "");
}

// The real screens while the engine runs: every frame is drawn, the start and
// load buttons say that it runs, and pressing where they were starts nothing.
TEST_F(LaunchTest, ScreensStayUsableWhileTheEngineRuns) {
    game.InstallStubEngine("bin/Halcyon.exe");
    game.Write("launcher.ini", "[launcher_options]\nengine_version_link = http://127.0.0.1:1/h\n");
    game.Write("appdata/savedgames/quicksave.kesp", "s");
    setenv("VELMORA_STUB_SLEEP_MS", "2000", 1);
    HeadlessUi ui;
    // Each frame drains frame tasks before drawing, so the engine's end shows on the next frame.
    auto frame = [&] {
        ui.Frame([] {
            Tasks::DrainFrameTasks();
            DrawMainScreen();
        });
    };
    // Activates the item and draws two frames, then reports whether that activation took effect.
    auto press = [&](const std::string& window, const std::string& label) {
        const ImGuiID id = HeadlessUi::ItemId(window, label);
        ui.Activate(id);
        frame();
        frame();
        return HeadlessUi::WasActivated(id);
    };
    auto T = [](const char* key) { return ToUtf8(LookupText(key)); };
    frame();
    frame();
    const std::string left = HeadlessUi::ChildWindowName(kLauncherWindowName, "LeftPanel");
    const std::string right = HeadlessUi::ChildWindowName(kLauncherWindowName, "RightPanel");
    ASSERT_TRUE(press(left, T("ui_launcher_start_game")));
    ASSERT_TRUE(EngineRunning());
    // The running stub already has its environment, so unsetting only keeps the later load from
    // sleeping.
    unsetenv("VELMORA_STUB_SLEEP_MS");
    // Another screen works meanwhile: the saves list, with its load button
    // standing in for the running engine.
    EXPECT_TRUE(press(left, T("ui_launcher_load_game")));
    EXPECT_EQ(main_screen.active_panel, ActivePanel::SavedGames);
    EXPECT_FALSE(press(left, T("ui_launcher_start_game"))) << "the start button is gone while the engine runs";
    PickSave("quicksave");
    frame();
    // The load button is not pressable while the engine runs, so nothing is started here.
    EXPECT_FALSE(press(right, T("ui_launcher_load_save")));
    EXPECT_TRUE(EngineRunning()) << "the frames above ran while the engine slept";
    Tasks::WaitForWorkers();
    frame();
    EXPECT_FALSE(EngineRunning());
    // A single line means none of the presses made while the engine ran started another engine.
    EXPECT_EQ(game.Read("engine_log.txt"), "bin/Halcyon.exe\n");
    EXPECT_TRUE(press(right, T("ui_launcher_load_save")));
    Tasks::WaitForWorkers();
    frame();
    EXPECT_EQ(game.LastEngineLogLine(), "bin/Halcyon.exe -start server(quicksave/single/alife/load) client(localhost)");
    EXPECT_EQ(selected_save, "");
    EXPECT_TRUE(messages.empty());
}

}  // namespace
