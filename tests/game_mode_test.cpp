// Game Mode is told from the environment gamescope and the Steam Deck set.
#include "platform/game_mode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Each case gives one environment and the expected answer. XDG_CURRENT_DESKTOP counts only when it
// is exactly "gamescope", so "GNOME:gamescope" does not. SteamDeck counts only as "1".
// GAMESCOPE_WAYLAND_DISPLAY counts only when set and non-empty. A single signal is enough, even
// beside another desktop such as KDE.
TEST(GameMode, ToldFromTheEnvironment) {
    const struct {
        std::map<std::string, std::string> env;
        bool game_mode;
    } cases[] = {
        {{}, false},
        {{{"XDG_CURRENT_DESKTOP", "gamescope"}}, true},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}}, false},
        {{{"XDG_CURRENT_DESKTOP", "GNOME:gamescope"}}, false},
        {{{"SteamDeck", "1"}}, true},
        {{{"SteamDeck", "0"}}, false},
        {{{"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}}, true},
        {{{"GAMESCOPE_WAYLAND_DISPLAY", ""}}, false},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"SteamDeck", "1"}}, true},
    };
    for (const auto& c : cases) {
        // Stands in for getenv. An unset name gives nullptr, which lets the function tell an unset
        // variable from one set to "", as in the empty GAMESCOPE_WAYLAND_DISPLAY case.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string shown;
        // Lists the case's variables for the failure message. The empty environment adds nothing
        // to it.
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(GameModeFromEnvironment(lookup), c.game_mode) << shown;
    }
}

}  // namespace
