#include "app/window.h"

#include "app/gamepads.h"

#include "platform/game_mode.h"
#include "platform/resources.h"
#include "platform/texture.h"
#include "ui/navigation.h"
#include "ui/style.h"
#include "ui/window.h"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstdlib>

namespace {

void DragByMouse(SDL_Window* window, WindowDrag& drag) {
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

float PixelsPerUnit(SDL_Window* window) {
    int w = 0, h = 0, pixels_w = 0, pixels_h = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &pixels_w, &pixels_h);
    if (w <= 0 || pixels_w <= 0) return 1.0f;
    const float ratio = static_cast<float>(pixels_w) / static_cast<float>(w);
    return ratio > 1.01f ? ratio : 1.0f;
}

bool Fail(const char* what) {
    std::fprintf(stderr, "velmora-launcher: %s: %s\n", what, SDL_GetError());
    return false;
}

// Without a display SDL falls back to its offscreen or dummy driver, where
// nobody would ever see the window: that counts as no video device, unless
// the player asked for such a driver explicitly.
bool InitVideo() {
    // SDL takes the X11 WM_CLASS and the Wayland app id from these; a value
    // the player set in the environment wins.
    setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", kWindowClass, 0);
    SDL_SetHint(SDL_HINT_APP_NAME, kWindowClass);
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");  // a close request only clears keep_running
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return Fail("no video device");
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!SDL_getenv("SDL_VIDEODRIVER") && driver &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "velmora-launcher: no video device: no display to show the window on\n");
        SDL_Quit();
        return false;
    }
    return true;
}

bool CreateWindowAndContext(LauncherWindow& out) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    ComputeWindowLayout();
    // Created where start-up will place it: a window created at an explicit
    // position tells the window manager not to place it by its own rules.
    out.window = SDL_CreateWindow(kLauncherWindowName, window_layout.x, window_layout.y, window_layout.width,
                                  window_layout.height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!out.window) return Fail("cannot create an OpenGL 3 window");
    out.gl = SDL_GL_CreateContext(out.window);
    if (!out.gl) {
        Fail("no OpenGL 3 context");
        SDL_DestroyWindow(out.window);
        out.window = nullptr;
        return false;
    }
    // A scaled Wayland output gives the window more pixels than desktop
    // units: the scale counts pixels, so the layout is made again for them.
    out.hidpi = PixelsPerUnit(out.window);
    if (out.hidpi != 1.0f) {
        ComputeWindowLayout(out.hidpi);
        SDL_SetWindowSize(out.window, window_layout.width, window_layout.height);
    }
    return true;
}

}  // namespace

bool OpenLauncherWindow(LauncherWindow& out) {
    if (!InitVideo()) return false;
    if (!CreateWindowAndContext(out)) {
        SDL_Quit();
        return false;
    }
    SDL_GL_MakeCurrent(out.window, out.gl);
    SDL_GL_SetSwapInterval(1);
    SetLauncherIcon(out.window);
    const char* driver = SDL_GetCurrentVideoDriver();
    out.wayland = driver && SDL_strcmp(driver, "wayland") == 0;
    out.game_mode = InGameMode();
    if (out.wayland) SDL_SetWindowHitTest(out.window, LauncherHitTest, nullptr);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ApplyLauncherStyle();
    ImGui_ImplSDL2_InitForOpenGL(out.window, out.gl);
    // Keyboard and controllers move the focus; a controller connected later
    // is opened when SDL announces it.
    EnableNavigation();
    StartGamepads();
    ImGui_ImplOpenGL3_Init("#version 150");
    SetTextureBackend(MakeOpenGLTextureBackend());
    AddLauncherFonts(io);
    return true;
}

void CloseLauncherWindow(LauncherWindow& window) {
    StopGamepads();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SetTextureBackend(nullptr);
    SDL_GL_DeleteContext(window.gl);
    SDL_DestroyWindow(window.window);
    window = LauncherWindow{};
}

void UseWindowPixels(const LauncherWindow& window) {
    if (window.hidpi == 1.0f) return;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(io.DisplaySize.x * io.DisplayFramebufferScale.x, io.DisplaySize.y * io.DisplayFramebufferScale.y);
    if (io.MousePos.x != -FLT_MAX)
        io.MousePos = ImVec2(io.MousePos.x * io.DisplayFramebufferScale.x, io.MousePos.y * io.DisplayFramebufferScale.y);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
}

void UpdateWindowDrag(const LauncherWindow& window, WindowDrag& drag) {
    if (window.wayland) {
        empty_spot_under_mouse = EmptySpotUnderMouse();
    } else {
        DragByMouse(window.window, drag);
    }
}
