#include "app/shell.h"

#include "app/frame_loop.h"
#include "app/window.h"
#include "core/shutdown.h"
#include "core/tasks.h"
#include "engine/version_check.h"
#include "mods/download_manager.h"
#include "platform/game_mode.h"
#include "platform/paths.h"
#include "platform/quit.h"
#include "platform/session.h"
#include "platform/signals.h"
#include "platform/web.h"
#include "presence/rich_presence.h"
#include "ui/on_screen_keyboard.h"

#include <SDL.h>

#include <atomic>

namespace {

// Set by the signal watcher; the loop ends at its next turn.
std::atomic<bool> termination_signal{false};

// SIGTERM and SIGINT: cancel running work, quit the loop, and end within the
// grace period even when the frame thread is held (a message box, a wait);
// SDL's own handler would only queue an event nobody reads then.
void WatchSignals() {
    const bool watching = WatchTerminationSignals({[] {
        termination_signal = true;
        CancelRunningWork();
        PostQuit();
    }});
    // Without the watcher SDL's handler at least turns a signal into a quit.
    if (watching) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    OnCancelRunningWork(CancelVersionCheck);
    // Thread-safe: a signal cancels downloads at once, even while a message
    // box holds the frame thread; their partial files stay for a resume.
    OnCancelRunningWork(DownloadManager::CancelAllDownloads);
}

// A worker's result wakes the loop from its event wait.
Uint32 WakeLoopOnResults() {
    const Uint32 wake_event = SDL_RegisterEvents(1);
    Tasks::SetWakeHandler([wake_event] {
        SDL_Event e{};
        e.type = wake_event;
        SDL_PushEvent(&e);
    });
    return wake_event;
}

void ShutDown(LauncherWindow& window) {
    // Work that would hold up the end (downloads, the version request) is
    // told to stop before the waits below.
    CancelRunningWork();
    CloseLauncherWindow(window);
    StopRichPresence();
    // Downloads still running end now, their partial archives kept for a resume.
    DownloadManager::CancelAllDownloads();
    DownloadManager::CancelCatalogueLoad();  // a slow catalogue server must not hold up the exit
    // Downloads run on the queue's workers like every other job.
    Tasks::WaitForWorkers();
    Tasks::SetWakeHandler(nullptr);
    SDL_Quit();
}

}  // namespace

int RunLauncher() {
    // The launcher sits in the game's folder, beside the engine.
    SetGameRoot(ExecutableFolder());
    // Every module's state as a launcher starts; before anything runs.
    Session::Begin();
    // Workers hand their results to this thread; a few models swap a result
    // in at once when it is already here.
    Tasks::NameFrameThread();
    WatchSignals();
    LauncherWindow window;
    if (!OpenLauncherWindow(window)) return 1;
    SetOnScreenKeyboard({InGameMode(), [](const std::string& address) { return OpenWebPage(address); }});
    const Uint32 wake_event = WakeLoopOnResults();
    StartRichPresence();
    const int exit_code = RunFrameLoop(window, wake_event, termination_signal);
    ShutDown(window);
    return exit_code;
}
