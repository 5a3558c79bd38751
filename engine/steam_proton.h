#pragma once
// Proton from the player's Steam installations, for a machine (a Steam Deck,
// say) that has neither umu-run nor Wine: the Steam folders, every library
// they list, the Proton builds in them and in compatibilitytools.d, newest
// first.
#include <string>
#include <string_view>
#include <vector>

struct ProtonBuild {
    std::string folder;      // holds the `proton` script
    std::string steam_root;  // the Steam installation it was found through
    long long build = 0;     // the `version` file's first field (a build time); 0 when none
    std::string name;        // the `version` file's second field, else the folder's name
};

// The Steam installations under `home` that exist, each once (~/.steam/steam
// is usually a link to ~/.local/share/Steam): ~/.steam/steam,
// ~/.local/share/Steam and the Flatpak Steam's folders.
std::vector<std::string> SteamRoots(const std::string& home);

// The library folders a steamapps/libraryfolders.vdf lists (its "path"
// values; the older form lists them as numbered keys).
std::vector<std::string> LibraryFolders(std::string_view vdf);

// Every Proton build of the installations under `home`: steamapps/common/
// Proton* of every library, and compatibilitytools.d/* of every Steam folder,
// each holding an executable `proton`; newest first by build time, then by
// the version in its name.
std::vector<ProtonBuild> FindProtonBuilds(const std::string& home);

// The Proton build in `folder` (a player's engine_proton), with the first
// Steam installation under `home` as its Steam folder; an empty folder
// when it holds no executable `proton`.
ProtonBuild ProtonBuildAt(const std::string& folder, const std::string& home);
