#pragma once
// The launcher's OS window: an SDL window with an OpenGL 3 context, ImGui's
// back ends on it, our icon and class, and moving it by an empty spot.
#include <SDL.h>

struct LauncherWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    bool wayland = false;  // native Wayland: the window manager moves the window
    float hidpi = 1.0f;      // the window's pixels per desktop unit (a scaled Wayland output)
    bool game_mode = false;  // Steam's Game Mode (gamescope): out of the game's way while it runs
};

// Desktops group windows and find their icon and .desktop entry by the class.
inline constexpr const char* kWindowClass = "velmora-launcher";

// Initialises SDL's video, creates the hidden window where start-up will
// centre it, its context and ImGui with its back ends and the launcher's
// style. False (SDL shut down again, the reason printed) when there is no
// display or no OpenGL 3.
bool OpenLauncherWindow(LauncherWindow& out);

// Called after ImGui's SDL back end began a frame: on a scaled output ImGui
// draws in the window's pixels (the UI scale counts them), not in desktop units.
void UseWindowPixels(const LauncherWindow& window);

// Ends ImGui, the context, the window and SDL's video.
void CloseLauncherWindow(LauncherWindow& window);

// Dragging an empty spot of the launcher window moves its OS window. The
// launcher moves the window itself from the global mouse position rather than
// asking the window manager through a hit test: the hit test would have to
// answer from the previous frame's idea of what lies under the mouse, and a
// quick click that the window manager takes for a move leaves it waiting for a
// button release that already happened, swallowing the clicks that follow.
// Under native Wayland, where a client cannot place its own window, the
// window manager moves it, asked through a hit test that answers from the
// last drawn frame.
struct WindowDrag {
    bool active = false;
    int mouse_x = 0, mouse_y = 0;    // global mouse position at the press
    int window_x = 0, window_y = 0;  // window position at the press
};

// Called after each main-screen frame was built, so ImGui knows what the press
// of this frame landed on.
void UpdateWindowDrag(const LauncherWindow& window, WindowDrag& drag);
