#pragma once
// The engine's saved games on disk: the saves folder and its listing.
#include <filesystem>
#include <string>
#include <vector>

struct SavedGame {
    std::string name;                      // file name cut at its last '.'
    std::filesystem::file_time_type time;  // last-write time
};

// app_data_root + "savedgames".
std::string SavesFolder();

// One level of `folder`: entries whose name holds ".kesp" or ".sav", newest
// first. A folder that is missing or cannot be listed gives an empty list; an
// entry whose time cannot be read is left out.
std::vector<SavedGame> ListSavedGames(const std::string& folder);

// The saves folder's listing as the frame shows it: the folder is listed
// again only when something in it changed (a save written, removed or
// renamed) or it is another folder. Frame thread.
const std::vector<SavedGame>& ListedSaves();
