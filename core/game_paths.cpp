#include "core/game_paths.h"

#include "platform/paths.h"

std::string app_data_root;
std::string mod_dir;

std::string UserLtxPath() {
    // An absolute $app_data_root$ names the folder itself, not one below the
    // game's folder.
    if (IsAbsolutePath(app_data_root)) return app_data_root + "user.ltx";
    return GetGameRoot() + "\\" + app_data_root + "user.ltx";
}
