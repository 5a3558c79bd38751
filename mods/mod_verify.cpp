#include "mods/mod_verify.h"

#include "core/game_paths.h"
#include "mods/manifest.h"
#include "platform/paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Where a recorded path lies now: below the engine's mod folder when its
// top folder is enabled, else below available_addons.
std::string PlaceOf(const std::string& recorded) {
    const std::string top = TopFolderOf(recorded);
    std::error_code ec;
    if (!mod_dir.empty() && fs::is_directory(fs::path(ToFsPath(mod_dir)) / top, ec))
        return ToFsPath(mod_dir) + "/" + recorded;
    return std::string(kAvailableAddonsDir) + "/" + recorded;
}

}  // namespace

ModFilesCheck CheckModFiles(const std::string& entry_id, const std::vector<std::string>& kept_archives) {
    ModFilesCheck check;
    const std::optional<InstallManifest> manifest = ReadManifest(entry_id);
    if (!manifest) return check;
    check.recorded = true;
    for (const ManifestFile& file : manifest->files) {
        const std::string path = PlaceOf(file.path);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(ToFsPath(path), ec))) {
            check.missing.push_back(file.path);
        } else if (!FileMatches(path, file)) {
            check.changed.push_back(file.path);
        }
    }
    if (kept_archives.size() == manifest->archives.size()) {
        for (size_t i = 0; i < kept_archives.size(); ++i)
            if (Sha256OfFile(kept_archives[i]).value_or("") != manifest->archives[i])
                check.archives_changed.push_back(kept_archives[i]);
    }
    return check;
}
