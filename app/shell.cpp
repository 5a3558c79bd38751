#include "app/shell.h"

#include "ui/style.h"
#include "ui/window.h"
#include "core/shutdown.h"
#include "app/startup.h"
#include "core/tasks.h"
#include "mods/download_manager.h"
#include "mods/ui/close_dialog.h"
#include "mods/installed_mods.h"
#include "platform/display.h"
#include "platform/quit.h"
#include "platform/resources.h"
#include "platform/signals.h"
#include "platform/texture.h"
#include "platform/ui_probe.h"
#include "presence/rich_presence.h"
#include "screens/main_screen.h"
#include "engine/version_check.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Index of this file
// [SECTION] One frame
// [SECTION] Window, loop and shut-down

// -----------------------------------------------------------------------------
// -----------------------------------------------------------------------------
// -----------------------------------------------------------------------------
// [SECTION] One frame
// -----------------------------------------------------------------------------
bool LauncherFrame() {
    if (!first_frame_done) {
        first_frame_done = true;
        return FirstFrameInit();
    }
    // Results of background work land before anything is drawn.
    Tasks::DrainFrameTasks();
    TakeRefreshedInstalledMods();
    DrawMainScreen();
    DrawCloseDialog();
    return true;
}

// -----------------------------------------------------------------------------
// [SECTION] Window, loop and shut-down
// -----------------------------------------------------------------------------
namespace {

// Dragging an empty spot of the launcher window moves its OS window. The
// launcher moves the window itself from the global mouse position rather than
// asking the window manager through a hit test: the hit test would have to
// answer from the previous frame's idea of what lies under the mouse, and a
// quick click that the window manager takes for a move leaves it waiting for a
// button release that already happened, swallowing the clicks that follow.
struct WindowDrag {
    bool active = false;
    int mouse_x = 0, mouse_y = 0;    // global mouse position at the press
    int window_x = 0, window_y = 0;  // window position at the press
};

// Called after each main-screen frame was built, so ImGui knows what the press
// of this frame landed on.
void UpdateWindowDrag(SDL_Window* window, WindowDrag& drag) {
    const ImGuiIO& io = ImGui::GetIO();
    int mx = 0, my = 0;
    const Uint32 buttons = SDL_GetGlobalMouseState(&mx, &my);
    if (!drag.active) {
        if (io.MouseClicked[0] && !ImGui::IsAnyItemHovered() && !ImGui::IsAnyItemActive() &&
            !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) {
            drag.active = true;
            drag.mouse_x = mx;
            drag.mouse_y = my;
            SDL_GetWindowPosition(window, &drag.window_x, &drag.window_y);
        }
        return;
    }
    if (!(buttons & SDL_BUTTON_LMASK) || !io.MouseDown[0]) {
        drag.active = false;
        return;
    }
    SDL_SetWindowPosition(window, drag.window_x + (mx - drag.mouse_x), drag.window_y + (my - drag.mouse_y));
}

// Under native Wayland a client cannot place its own window, so there the
// window manager moves it, asked through SDL's hit test. The answer comes from
// the last drawn frame: the mouse was over nothing ImGui would take a press for.
std::atomic<bool> empty_spot_under_mouse{false};

SDL_HitTestResult LauncherHitTest(SDL_Window*, const SDL_Point*, void*) {
    return empty_spot_under_mouse.load() ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

bool EmptySpotUnderMouse() {
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) && !ImGui::IsAnyItemHovered() &&
           !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
}

// The taskbar and the window switcher show our own picture.
void SetLauncherIcon(SDL_Window* window) {
    auto image = DecodeImage(GetResource(Resource::AppIcon));
    if (!image || image->format != PixelFormat::RGBA8 || image->levels.empty()) return;
    ImageLevel& level = image->levels.front();
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(level.data.data(), level.width, level.height, 32,
                                                           level.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// Set by the signal watcher; the loop ends at its next turn.
std::atomic<bool> termination_signal{false};

// Desktops group windows and find their icon and .desktop entry by the class.
constexpr const char* kWindowClass = "velmora-launcher";

int Fail(const char* what) {
    std::fprintf(stderr, "velmora-launcher: %s: %s\n", what, SDL_GetError());
    return 1;
}

// Sleeps out the rest of the frame where vsync is not honoured (Xvfb, some
// drivers), so the launcher never spins a core.
void PaceFrame(Uint64& last, double refresh_hz) {
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const double target = 1.0 / refresh_hz;
    const double elapsed = double(SDL_GetPerformanceCounter() - last) / double(freq);
    if (elapsed < target) SDL_Delay(static_cast<Uint32>((target - elapsed) * 1000.0));
    last = SDL_GetPerformanceCounter();
}

}  // namespace

int RunLauncher() {
    // SIGTERM and SIGINT: cancel running work, quit the loop, and end within
    // the grace period even when the frame thread is held (a message box, a
    // wait); SDL's own handler would only queue an event nobody reads then.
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

    // SDL takes the X11 WM_CLASS and the Wayland app id from these; a value
    // the player set in the environment wins.
    setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClass, 0);
    SDL_SetHint(SDL_HINT_APP_NAME, kWindowClass);
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");  // a close request only clears keep_running
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return Fail("no video device");
    // Without a display SDL falls back to its offscreen or dummy driver, where
    // nobody would ever see the window: that counts as no video device, unless
    // the player asked for such a driver explicitly.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!SDL_getenv("SDL_VIDEODRIVER") && driver &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "velmora-launcher: no video device: no display to show the window on\n");
        SDL_Quit();
        return 1;
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    ComputeWindowBaseSize();
    const int width = static_cast<int>(window_base_size.x) + 20;
    const int height = static_cast<int>(window_base_size.y) + 75;
    // Created where start-up will centre it: a window created at an explicit
    // position tells the window manager not to place it by its own rules.
    const DisplaySize desktop = GetPrimaryDisplaySize();
    SDL_Window* window = SDL_CreateWindow(
        kLauncherWindowName, desktop.x + (desktop.width - static_cast<int>(window_base_size.x)) / 2,
        desktop.y + (desktop.height - static_cast<int>(window_base_size.y)) / 2, width, height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!window) {
        const int code = Fail("cannot create an OpenGL 3 window");
        SDL_Quit();
        return code;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        const int code = Fail("no OpenGL 3 context");
        SDL_DestroyWindow(window);
        SDL_Quit();
        return code;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);
    SetLauncherIcon(window);
    const bool wayland = driver && SDL_strcmp(driver, "wayland") == 0;
    if (wayland) SDL_SetWindowHitTest(window, LauncherHitTest, nullptr);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ApplyLauncherStyle();
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 150");
    SetTextureBackend(MakeOpenGLTextureBackend());
    // A worker's result wakes the loop from its event wait.
    const Uint32 wake_event = SDL_RegisterEvents(1);
    Tasks::SetWakeHandler([wake_event] {
        SDL_Event e{};
        e.type = wake_event;
        SDL_PushEvent(&e);
    });
    StartRichPresence();
    AddLauncherFonts(io);

    SDL_DisplayMode mode{};
    const double refresh = (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) ? mode.refresh_rate : 60.0;
    Uint64 last = SDL_GetPerformanceCounter();
    bool shown = false;
    WindowDrag drag;
    int exit_code = 0;
    int main_frames = 0;

    // Idle means idle: with no input for a moment and nothing animating, the
    // loop sleeps in the event wait until an event or a worker's result (its
    // wake event) arrives, and draws nothing meanwhile. Input keeps frames
    // coming at the display's rate for a moment, so hover and activation
    // settle before the launcher sleeps again.
    constexpr Uint64 kActiveAfterInputMs = 500;
    Uint64 last_input = SDL_GetTicks64();
    bool was_animating = true;
    // A result that opens something (a popup, a new list) needs a frame or
    // two more before ImGui has sized and drawn it; a worker's wake-up owes
    // that many frames before the loop sleeps again.
    constexpr int kFramesAfterWake = 3;
    int frames_owed = 0;

    while (true) {
        bool quit = false;
        SDL_Event event;
        auto handle = [&](const SDL_Event& e) {
            ImGui_ImplSDL2_ProcessEvent(&e);
            if (e.type == SDL_QUIT) quit = true;
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) RequestWindowClose();
            if (e.type < SDL_USEREVENT) last_input = SDL_GetTicks64();
            if (e.type == wake_event) frames_owed = kFramesAfterWake;
        };
        const bool idle = shown && !was_animating && frames_owed == 0 &&
                          SDL_GetTicks64() - last_input > kActiveAfterInputMs &&
                          !ImGui::GetIO().WantTextInput && !ImGui::IsAnyMouseDown();
        if (idle && !termination_signal && SDL_WaitEvent(&event)) handle(event);
        while (!quit && SDL_PollEvent(&event)) handle(event);
        if (quit || termination_signal) break;

        ProbeFrameStart();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        const bool was_first = !first_frame_done;
        TakeAnimationRequest();
        if (!LauncherFrame()) {
            ImGui::EndFrame();
            exit_code = 1;
            break;
        }
        if (was_first) {
            SDL_SetWindowPosition(window, static_cast<int>(window_pos.x), static_cast<int>(window_pos.y));
        } else {
            ++main_frames;
        }
        ImGui::Render();
        ProbeFrameEnd();
        if (!was_first) {
            if (wayland) {
                empty_spot_under_mouse = EmptySpotUnderMouse();
            } else {
                UpdateWindowDrag(window, drag);
            }
        }

        int fb_w = 0, fb_h = 0;
        SDL_GL_GetDrawableSize(window, &fb_w, &fb_h);
        glViewport(0, 0, fb_w, fb_h);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window);
        TexturesFrameRendered();

        // The window appears once the first main-screen frame is drawn; a
        // quick start quits before that and never shows it.
        if (!shown && main_frames > 0 && !QuitPosted()) {
            SDL_ShowWindow(window);
            SDL_SetWindowPosition(window, static_cast<int>(window_pos.x), static_cast<int>(window_pos.y));
            shown = true;
        }
        if (!keep_running) break;
        was_animating = TakeAnimationRequest() || drag.active;
        if (frames_owed > 0) --frames_owed;
        PaceFrame(last, refresh);
    }

    // Work that would hold up the end (downloads, the version request) is
    // told to stop before the waits below.
    CancelRunningWork();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SetTextureBackend(nullptr);
    SDL_GL_DeleteContext(gl);
    StopRichPresence();
    SDL_DestroyWindow(window);
    // Downloads still running end now, their partial archives kept for a resume.
    DownloadManager::CancelAllDownloads();
    DownloadManager::CancelCatalogueLoad();  // a slow catalogue server must not hold up the exit
    DownloadManager::WaitForPendingTasks();
    Tasks::WaitForWorkers();
    Tasks::SetWakeHandler(nullptr);
    SDL_Quit();
    return exit_code;
}
