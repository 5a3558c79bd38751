#include "engine/game_launch.h"

#include "engine/steam_proton.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/shutdown.h"
#include "core/tasks.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <string.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

GameLaunchState game_launch;

namespace {

std::optional<std::string> EngineOrMessage() {
    auto executable = ChooseEngineExecutable();
    if (!executable) ShowError("ERROR!!!", "Halcyon.exe or Dunmark.exe not found!");
    return executable;
}

std::string T(const char* key) { return ToUtf8(LookupText(key)); }

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& p : parts) {
        if (!text.empty()) text += separator;
        text += ToUtf8(p);
    }
    return text;
}

void Report(const EngineRun& run, const std::string& log_path) {
    const std::string message = EngineRunMessage(run, log_path);
    if (!message.empty()) ShowError("ERROR!!!", message);
}

// Runs the prepared start on a worker; `after` runs on the frame thread once
// the engine has ended (or could not start), before the player is told.
void Launch(const std::string& command_line, std::function<void()> after) {
    const EngineStart start = EngineStartFor(command_line);
    // Closing the launcher while the game runs: the worker stops waiting, so
    // the process ends at once and leaves the game running.
    auto stop_waiting = std::make_shared<std::atomic<bool>>(false);
    OnCancelRunningWork([stop = stop_waiting] { stop->store(true); });
    auto finish = [after = std::move(after), log = start.log_path](const EngineRun& run) {
        if (!run.left_running) ForgetRunningEngine();
        game_launch.engine_running = false;
        after();
        if (!run.left_running) Report(run, log);
    };
    // Finding the runner (PATH, the Steam libraries) and making the prefix
    // folder touch the disk: on the worker, with the run itself.
    auto run = [start, stop_waiting] {
        PreparedLaunch prepared = PrepareEngineLaunch(start);
        prepared.stop_waiting = stop_waiting;
        // Kept while the engine runs, for this launcher and any other of the
        // folder (also one started after this one quit, the game going on).
        prepared.on_started = [](int pid) { RecordRunningEngine(pid); };
        return RunEngineLaunch(prepared);
    };
    game_launch.engine_running = true;
    // No thread to be had: wait here, as a launcher without workers would.
    if (!Tasks::Run(run, [finish](EngineRun result) { finish(result); })) finish(run());
}

}  // namespace

std::optional<std::string> ChooseEngineExecutable() {
    if (FileExists("bin/Halcyon.exe")) return std::string("bin/Halcyon.exe");
    if (FileExists("bin/Dunmark.exe")) return std::string("bin/Dunmark.exe");
    return std::nullopt;
}

std::string SwitchTexts(const LaunchSwitches& switches) {
    std::string text;
    if (switches.lua_dbg) text += " -lua_dbg";
    if (switches.jpg_screenshots) text += " -ss_jpg";
    if (switches.no_prefetch) text += " -noprefetch";
    return text;
}

std::string StartGameCommandLine(const std::string& executable, const LaunchSwitches& switches,
                                 const std::string& extra) {
    return executable + SwitchTexts(switches) + extra;
}

std::string LoadSaveCommandLine(const std::string& executable, const std::string& save,
                                const LaunchSwitches& switches, const std::string& extra) {
    return executable + " -start server(" + save + "/single/alife/load) client(localhost)" + SwitchTexts(switches) +
           extra;
}

std::string EngineLogPath() { return app_data_root + "engine.log"; }

EngineStart EngineStartFor(const std::string& command_line) {
    EngineStart start;
    start.command_line = command_line;
    start.runner.runner = launcher_settings.engine_runner;
    start.runner.prefix =
        launcher_settings.engine_prefix.empty() ? app_data_root + "wineprefix" : launcher_settings.engine_prefix;
    start.runner.game_id = launcher_settings.engine_game_id;
    start.runner.proton = launcher_settings.engine_proton;
    start.find_proton = [](const std::string& named) {
        const char* home_env = std::getenv("HOME");
        const std::string home = home_env ? home_env : "";
        ProtonBuild build;
        if (!named.empty()) {
            build = ProtonBuildAt(named, home);
        } else if (const std::vector<ProtonBuild> all = FindProtonBuilds(home); !all.empty()) {
            build = all.front();
        }
        return ProtonRunner{build.folder, build.steam_root};
    };
    start.log_path = EngineLogPath();
    return start;
}

std::string EngineRunMessage(const EngineRun& run, const std::string& log_path) {
    // The key to set is named as it stands, whatever the language.
    const std::string key_hint = T("ui_launcher_runner_key") + " engine_runner";
    switch (run.problem) {
        case LaunchProblem::NoRunner:
            return T("ui_launcher_no_runner") + " " + Joined(run.tried, ", ") + ".\n" + key_hint;
        case LaunchProblem::RunnerFailed:
            return T("ui_launcher_runner_failed") + " " + ToUtf8(run.program) + ": " + run.error + ".\n" + key_hint;
        case LaunchProblem::EmptyCommand:
        case LaunchProblem::ProgramFailed:
            return std::string();
        case LaunchProblem::None:
            break;
    }
    if (!run.early_failure) return std::string();
    std::string status;
    if (run.signal != 0) {
        const char* name = sigabbrev_np(run.signal);
        status = T("ui_launcher_engine_signal") + " " + std::to_string(run.signal) +
                 (name ? std::string(" (SIG") + name + ")" : std::string());
    } else {
        status = T("ui_launcher_engine_exit_status") + " " + std::to_string(run.exit_code);
    }
    std::string text = status + ".";
    if (!run.log_tail.empty())
        text += "\n\n" + T("ui_launcher_engine_log_tail") + " " + ToUtf8(ToFsPath(log_path)) + ":\n" +
                Joined(run.log_tail, "\n");
    return text;
}

bool EngineRunning() { return game_launch.engine_running || GameRunning(); }

void StartGame() {
    if (EngineRunning()) return;
    const auto executable = EngineOrMessage();
    if (!executable) return;
    Launch(StartGameCommandLine(*executable, game_launch.switches, launcher_settings.custom_user_key), [] {});
}

void LoadSave(const std::string& save, std::function<void()> after_end) {
    if (EngineRunning()) return;
    const auto executable = EngineOrMessage();
    if (!executable) return;
    Launch(LoadSaveCommandLine(*executable, save, game_launch.switches, launcher_settings.custom_user_key),
           std::move(after_end));
}

void StartGameAndWait() {
    if (EngineRunning()) return;
    const auto executable = EngineOrMessage();
    if (!executable) return;
    const EngineStart start =
        EngineStartFor(StartGameCommandLine(*executable, game_launch.switches, launcher_settings.custom_user_key));
    Report(RunEngine(start), start.log_path);
}

namespace {

// A session starts with no switches and no engine of its own running.
const Session::Part part("engine/game_launch", Session::Stage::State, [] {
    game_launch = GameLaunchState();
    ForgetRunningEngine();
});

}  // namespace
