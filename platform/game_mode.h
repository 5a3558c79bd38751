#pragma once
// Steam's Game Mode: the launcher runs inside a gamescope session (the Steam
// Deck's default, or a desktop's "Steam Big Picture" session). There the
// player holds a controller, the window must fill the display, text fields
// need Steam's on-screen keyboard and a window left beside the game can cover
// it.
#include <functional>

// Whether an environment names a gamescope session: XDG_CURRENT_DESKTOP is
// "gamescope", SteamDeck is "1", or GAMESCOPE_WAYLAND_DISPLAY is set (to
// anything but an empty text). `lookup` answers like getenv (nullptr: unset).
bool GameModeFromEnvironment(const std::function<const char*(const char*)>& lookup);

// The launcher's own environment, read once on first use. Any thread.
bool InGameMode();
