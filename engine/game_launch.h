#pragma once
// Starting the engine for a new game or a saved one. The engine runs on a
// worker while the launcher keeps drawing; only a second start is refused
// until it has ended. Quick start waits for it on the frame thread, since the
// launcher ends after the engine and has no window to draw.
#include "platform/process.h"

#include <functional>
#include <optional>
#include <string>

// The launch switches of the main screen, in command-line order.
struct LaunchSwitches {
    bool lua_dbg = false;          // " -lua_dbg"
    bool jpg_screenshots = false;  // " -ss_jpg"
    bool no_prefetch = false;      // " -noprefetch"
};

struct GameLaunchState {
    bool engine_running = false;  // a start of ours has not ended yet; a second one is refused
    LaunchSwitches switches;      // the switches ticked for the next start
};
extern GameLaunchState game_launch;

// "bin/Halcyon.exe" when it can be opened, else "bin/Dunmark.exe", else
// nothing. Both are relative to the working folder.
std::optional<std::string> ChooseEngineExecutable();

std::string SwitchTexts(const LaunchSwitches& switches);

// Executable, switch texts, then the extra text exactly as it stands.
std::string StartGameCommandLine(const std::string& executable, const LaunchSwitches& switches,
                                 const std::string& extra);
// Executable, " -start server(<save>/single/alife/load) client(localhost)",
// switch texts, extra text.
std::string LoadSaveCommandLine(const std::string& executable, const std::string& save,
                                const LaunchSwitches& switches, const std::string& extra);

// app_data_root + "engine.log": the engine's and its runner's output.
std::string EngineLogPath();

// The start of `command_line` with the runner keys of launcher_settings
// (engine_prefix empty: app_data_root + "wineprefix").
EngineStart EngineStartFor(const std::string& command_line);

// What the player is told about a run ("ERROR!!!" box); empty when nothing:
// a session that went normally, or a native program that could not start.
std::string EngineRunMessage(const EngineRun& run, const std::string& log_path);

// True while the engine started from the launcher runs.
bool EngineRunning();

// game_launch.switches and launcher_settings.custom_user_key; shows
// "Halcyon.exe or Dunmark.exe not found!" when there is no engine. Returns
// at once; refused while the engine runs.
void StartGame();
// The same for a save; `after_end` runs on the frame thread once the engine
// has ended (not when no engine was found).
void LoadSave(const std::string& save, std::function<void()> after_end);
// StartGame that returns only when the engine has ended (quick start).
void StartGameAndWait();
