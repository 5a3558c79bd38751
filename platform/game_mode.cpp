/*
 * Decides once per process, from the environment, whether the launcher runs in a gamescope
 * session.
 */
#include "platform/game_mode.h"

#include <cstdlib>
#include <cstring>

bool GameModeFromEnvironment(const std::function<const char*(const char*)>& lookup) {
    const auto is = [&](const char* name, const char* value) {
        const char* v = lookup(name);
        return v && std::strcmp(v, value) == 0;
    };
    const char* compositor = lookup("GAMESCOPE_WAYLAND_DISPLAY");
    // A GAMESCOPE_WAYLAND_DISPLAY that is set but empty does not count.
    return is("XDG_CURRENT_DESKTOP", "gamescope") || is("SteamDeck", "1") || (compositor && *compositor);
}

bool InGameMode() {
    // The function-local static is initialised once, even with several threads calling.
    static const bool game_mode = GameModeFromEnvironment([](const char* name) { return std::getenv(name); });
    return game_mode;
}
