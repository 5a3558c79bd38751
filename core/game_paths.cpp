#include "core/game_paths.h"

#include "platform/paths.h"
#include "platform/session.h"

std::string app_data_root;
std::string mod_dir;

namespace {
// A session starts with no engine folders: the first frame reads them from fsgame.ltx.
const Session::Part part("core/game_paths", Session::Stage::State, [] {
    app_data_root.clear();
    mod_dir.clear();
});
}  // namespace

std::string UserLtxPath() {
    // An absolute $app_data_root$ names the folder itself, not one below the
    // game's folder.
    if (IsAbsolutePath(app_data_root)) return app_data_root + "user.ltx";
    return GetGameRoot() + "\\" + app_data_root + "user.ltx";
}
