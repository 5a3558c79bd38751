#include "engine/saves.h"

#include "core/game_paths.h"
#include "platform/folder_watch.h"
#include "platform/paths.h"

#include <algorithm>

namespace fs = std::filesystem;

std::string SavesFolder() { return app_data_root + "savedgames"; }

std::vector<SavedGame> ListSavedGames(const std::string& folder) {
    std::vector<SavedGame> saves;
    // The engine may be writing or deleting saves; a listing that fails part
    // way shows what was read so far instead of ending the launcher.
    std::error_code ec;
    fs::directory_iterator it(ToFsPath(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.find(".kesp") == std::string::npos && file.find(".sav") == std::string::npos) continue;
        std::error_code time_ec;
        const fs::file_time_type time = it->last_write_time(time_ec);
        if (time_ec) continue;
        saves.push_back({file.substr(0, file.rfind('.')), time});
    }
    std::stable_sort(saves.begin(), saves.end(), [](const SavedGame& a, const SavedGame& b) { return a.time > b.time; });
    return saves;
}

namespace {

struct SavesListing {
    FolderWatch watch;
    std::vector<SavedGame> saves;
};
SavesListing saves_listing;

}  // namespace

const std::vector<SavedGame>& ListedSaves() {
    const std::string folder = SavesFolder();
    // The watch is asked before the folder is listed: a change while it is
    // listed shows at the next call.
    if (saves_listing.watch.Changed(folder)) saves_listing.saves = ListSavedGames(folder);
    return saves_listing.saves;
}
