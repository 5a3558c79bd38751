#include "app/frame_loop.h"

#include "app/gamepads.h"
#include "app/launcher_frame.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "mods/ui/close_dialog.h"
#include "platform/quit.h"
#include "platform/texture.h"
#include "platform/ui_probe.h"
#include "ui/window.h"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

namespace {

// Idle means idle: with no input for a moment and nothing animating, the
// loop sleeps in the event wait until an event or a worker's result (its
// wake event) arrives, and draws nothing meanwhile. Input keeps frames
// coming at the display's rate for a moment, so hover and activation
// settle before the launcher sleeps again.
constexpr Uint64 kActiveAfterInputMs = 500;
// A result that opens something (a popup, a new list) needs a frame or
// two more before ImGui has sized and drawn it; a worker's wake-up owes
// that many frames before the loop sleeps again.
constexpr int kFramesAfterWake = 3;

struct LoopState {
    Uint32 wake_event = 0;
    bool shown = false;
    bool was_animating = true;
    int frames_owed = 0;
    int main_frames = 0;
    Uint64 last_input = 0;
    Uint64 last_frame = 0;
    double refresh_hz = 60.0;
    bool hidden_for_engine = false;
    WindowDrag drag;
};

bool Idle(const LoopState& loop) {
    return loop.shown && !loop.was_animating && loop.frames_owed == 0 &&
           SDL_GetTicks64() - loop.last_input > kActiveAfterInputMs && !ImGui::GetIO().WantTextInput &&
           !ImGui::IsAnyMouseDown() && !GamepadHeld();  // a held button repeats
}

// Sleeps while idle, then takes every event that waits. False when a quit
// arrived.
bool TakeEvents(LoopState& loop, const std::atomic<bool>& stop) {
    bool quit = false;
    auto handle = [&](const SDL_Event& e) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        GamepadEvent(e);
        if (e.type == SDL_QUIT) quit = true;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) RequestWindowClose();
        if (e.type < SDL_USEREVENT && !GamepadNoise(e)) loop.last_input = SDL_GetTicks64();
        if (e.type == loop.wake_event) loop.frames_owed = kFramesAfterWake;
    };
    SDL_Event event;
    if (Idle(loop) && !stop) {
        // A delayed closure sets how long the loop may sleep.
        const auto until_delayed = Tasks::UntilNextDelayed();
        const Uint64 asleep = SDL_GetPerformanceCounter();
        const bool woke = until_delayed ? SDL_WaitEventTimeout(&event, static_cast<int>(until_delayed->count()) + 1)
                                        : SDL_WaitEvent(&event);
        ProbeLoopSlept(static_cast<long long>((SDL_GetPerformanceCounter() - asleep) * 1000000 /
                                              SDL_GetPerformanceFrequency()));
        if (woke) {
            handle(event);
        } else if (until_delayed) {
            loop.frames_owed = kFramesAfterWake;
        }
    }
    while (!quit && SDL_PollEvent(&event)) handle(event);
    return !quit;
}

void Present(const LauncherWindow& window) {
    int fb_w = 0, fb_h = 0;
    SDL_GL_GetDrawableSize(window.window, &fb_w, &fb_h);
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window.window);
    TexturesFrameRendered();
}

// Sleeps out the rest of the frame where vsync is not honoured (Xvfb, some
// drivers), so the launcher never spins a core.
void PaceFrame(LoopState& loop) {
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const double target = 1.0 / loop.refresh_hz;
    const double elapsed = double(SDL_GetPerformanceCounter() - loop.last_frame) / double(freq);
    if (elapsed < target) SDL_Delay(static_cast<Uint32>((target - elapsed) * 1000.0));
    loop.last_frame = SDL_GetPerformanceCounter();
}

void PlaceWindow(const LauncherWindow& window) {
    SDL_SetWindowPosition(window.window, static_cast<int>(window_pos.x), static_cast<int>(window_pos.y));
}

// In Game Mode the window steps aside while the engine started from it runs:
// gamescope shows one window at a time, and a launcher left beside the game
// can cover it (a black screen with the game's sound). The engine's end wakes
// the loop, and the window comes back in front.
void StepAsideForEngine(const LauncherWindow& window, LoopState& loop) {
    const bool aside = window.game_mode && EngineRunning();
    if (aside == loop.hidden_for_engine) return;
    loop.hidden_for_engine = aside;
    if (aside) {
        SDL_HideWindow(window.window);
    } else {
        SDL_ShowWindow(window.window);
        PlaceWindow(window);
        SDL_RaiseWindow(window.window);
    }
}

// One frame built and drawn. False when start-up failed.
bool DrawFrame(LauncherWindow& window, LoopState& loop) {
    ProbeFrameStart();
    ImGui_ImplOpenGL3_NewFrame();
    // The back end would open controller 0 again on every frame (SDL counts
    // each open, and one never closed outlives its unplugging); the
    // controllers are read here instead, every one SDL announced.
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    ImGui_ImplSDL2_NewFrame();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    ReadGamepads();
    UseWindowPixels(window);
    ImGui::NewFrame();
    const bool was_first = !first_frame_done;
    TakeAnimationRequest();
    if (!LauncherFrame()) {
        ImGui::EndFrame();
        return false;
    }
    if (was_first) {
        PlaceWindow(window);
    } else {
        ++loop.main_frames;
    }
    ImGui::Render();
    ProbeFrameEnd();
    if (!was_first) UpdateWindowDrag(window, loop.drag);
    Present(window);
    ProbeFramePresented();
    // The window appears once the first main-screen frame is drawn; a
    // quick start quits before that and never shows it.
    if (!loop.shown && loop.main_frames > 0 && !QuitPosted()) {
        SDL_ShowWindow(window.window);
        PlaceWindow(window);
        loop.shown = true;
    }
    if (loop.shown) StepAsideForEngine(window, loop);
    return true;
}

}  // namespace

int RunFrameLoop(LauncherWindow& window, Uint32 wake_event, const std::atomic<bool>& stop) {
    LoopState loop;
    loop.wake_event = wake_event;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) loop.refresh_hz = mode.refresh_rate;
    loop.last_frame = SDL_GetPerformanceCounter();
    loop.last_input = SDL_GetTicks64();
    for (;;) {
        if (!TakeEvents(loop, stop) || stop) return 0;
        if (!DrawFrame(window, loop)) return 1;
        if (!keep_running) return 0;
        loop.was_animating = TakeAnimationRequest() || loop.drag.active;
        if (loop.frames_owed > 0) --loop.frames_owed;
        PaceFrame(loop);
    }
}
