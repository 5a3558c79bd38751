#pragma once
// Profiles: named setups of one game folder, each with its own enabled mods,
// saves, user.ltx, launch switches and extra command-line text. The mod
// folders themselves are shared; a profile names the ones it has enabled
// (with the catalogue entry, version and manifest hash where the launcher
// installed them, so a switch can warn when another version is installed
// now). The active profile's saves and user.ltx are where the engine reads
// them; the others' wait under $app_data_root$profiles/<key>/.
//
// One file per profile, LauncherFiles/ModsManager/profiles/<key>.profile,
// plain text, UTF-8, "key = value" lines:
//
//     [profile]
//     name = Big pack
//     lua_dbg = 0
//     jpg_screenshots = 1
//     no_prefetch = 0
//     extra = -nointro
//     [mod]
//     folder = HDTextures
//     id = hc_textures
//     version = 2.0
//     manifest = <SHA-256 of the entry's manifest file, hex>
//     [mod]
//     folder = Hand Placed
//
// A [mod] section per enabled mod; id, version and manifest are left out for
// a folder the launcher did not install. LauncherFiles/ModsManager/profiles/
// active holds the active profile's key. The key is the file's name ("p1",
// "p2", ...), never the player's text, so any name is fine.
#include "engine/game_launch.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ProfileMod {
    std::string folder;
    std::string id;        // catalogue entry; empty for a folder placed by hand
    std::string version;   // as recorded when it was downloaded
    std::string manifest;  // SHA-256 (hex) of the entry's manifest file
    bool operator==(const ProfileMod&) const = default;
};

struct Profile {
    std::string key;
    std::string name;
    std::vector<ProfileMod> mods;  // enabled, by folder name
    LaunchSwitches switches;
    std::string extra;  // the extra command-line text
    bool operator==(const Profile& other) const;
};

inline constexpr const char* kProfilesFolder = "LauncherFiles/ModsManager/profiles";
inline constexpr const char* kDefaultProfileName = "Default";

// The file's text, and back. Parsing refuses (nullopt) a text without a
// name, a [mod] without a folder, or a folder that is not one plain name.
std::string ProfileText(const Profile& profile);
std::optional<Profile> ParseProfile(std::string_view text, const std::string& key);

// Every readable profile, by key (p1, p2, ..., p10 in that order).
std::vector<Profile> ReadProfiles();
std::optional<Profile> ReadProfile(const std::string& key);
bool WriteProfile(const Profile& profile);
bool RemoveProfileFile(const std::string& key);
// The first "p<N>" no profile uses.
std::string NewProfileKey();

// The active profile's key, or empty when none is recorded.
std::string ActiveProfileKey();
bool SetActiveProfileKey(const std::string& key);

// Where an inactive profile keeps its saves and user.ltx.
std::string StoredSavesFolder(const std::string& key);
std::string StoredUserLtx(const std::string& key);

// What the game folder holds now as a profile: the mods in the engine's mod
// folder (with what the registry and the manifests record of them), the
// given switches and extra text.
Profile CurrentState(const std::string& key, const std::string& name, const LaunchSwitches& switches,
                     const std::string& extra);

// The first start with profiles: without any, the current state becomes
// "Default" and is made active. Nothing moves. True when profiles exist
// afterwards (made now or before).
bool EnsureDefaultProfile(const LaunchSwitches& switches, const std::string& extra);
