/*
 * Makes, renames and deletes profile files, and runs the two checks a switch makes before anything
 * moves. A profile copied from the active one gets the current mods, switches and extra text, plus
 * copies of the live saves and user.ltx in its aside folder. Deleting removes the file and then
 * that folder. Both checks look for each mod folder under mod_dir first and under
 * kAvailableAddonsDir otherwise.
 */
#include "profiles/profile_edit.h"

#include "core/game_paths.h"
#include "engine/saves.h"
#include "mods/manifest.h"
#include "mods/mod_moves.h"
#include "mods/registry.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

// The folder holding a profile's saves and user.ltx while it is not active.
fs::path AsideFolder(const std::string& key) { return fs::path(ToFsPath(StoredSavesFolder(key))).parent_path(); }

// Copies the live saves folder and user.ltx into the key's aside folder, skipping whichever is
// absent; the first error stops the rest and makes the result false.
bool CopyAside(const std::string& key) {
    std::error_code ec;
    const fs::path aside = AsideFolder(key);
    const fs::path saves = ToFsPath(SavesFolder());
    const fs::path user_ltx = ToFsPath(UserLtxPath());
    fs::create_directories(aside, ec);
    if (!ec && fs::exists(saves)) fs::copy(saves, ToFsPath(StoredSavesFolder(key)), fs::copy_options::recursive, ec);
    if (!ec && fs::exists(user_ltx)) fs::copy_file(user_ltx, ToFsPath(StoredUserLtx(key)), ec);
    return !ec;
}

// ASCII-only lowercasing, so "Textures/A.DDS" and "textures/a.dds" fold to the same key; other
// bytes, UTF-8 included, stay as they are.
void FoldCase(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The enabled copy under mod_dir when it exists there; otherwise the path under
// kAvailableAddonsDir, returned without checking it exists. An empty mod_dir always gives the
// latter.
fs::path WhereIs(const std::string& folder) {
    const fs::path enabled = fs::path(ToFsPath(mod_dir)) / folder;
    std::error_code ec;
    return !mod_dir.empty() && fs::exists(enabled, ec) ? enabled : fs::path(kAvailableAddonsDir) / folder;
}

}  // namespace

bool UsableProfileName(const std::string& name, const std::string& except_key) {
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return false;
    for (const Profile& p : ReadProfiles())
        if (p.name == name && p.key != except_key) return false;
    return true;
}

std::optional<Profile> CreateProfile(const std::string& name, bool copy_active, const LaunchSwitches& switches_now,
                                     const std::string& extra_now) {
    if (!UsableProfileName(name)) return std::nullopt;
    Profile made{NewProfileKey(), name, {}, {}, ""};
    if (copy_active) {
        const Profile now = CurrentState(made.key, name, switches_now, extra_now);
        made.mods = now.mods;
        made.switches = now.switches;
        made.extra = now.extra;
        // A failed copy removes the whole aside folder, and no profile file has been written yet.
        if (!CopyAside(made.key)) {
            std::error_code ec;
            fs::remove_all(AsideFolder(made.key), ec);
            return std::nullopt;
        }
    }
    if (!WriteProfile(made)) return std::nullopt;
    return made;
}

bool RenameProfile(const std::string& key, const std::string& name) {
    std::optional<Profile> p = ReadProfile(key);
    if (!p || !UsableProfileName(name, key)) return false;
    p->name = name;
    return WriteProfile(*p);
}

bool DeleteProfile(const std::string& key) {
    if (key == ActiveProfileKey() || !ReadProfile(key)) return false;
    // The record goes first: a kill after it leaves only an unused folder.
    if (!RemoveProfileFile(key)) return false;
    std::error_code ec;
    fs::remove_all(AsideFolder(key), ec);
    return !ec;
}

ConflictCheck ProfileConflicts(const Profile& target) {
    const auto lock = LockModFolders();
    ConflictCheck check;
    // Folded spelling -> the first mod that has it, and its spelling.
    std::unordered_map<std::string, std::pair<const std::string*, std::string>> seen;
    for (const ProfileMod& m : target.mods) {
        const std::unordered_set<std::string> files = ListModFiles(WhereIs(m.folder));
        for (const std::string& file : files) {
            std::string folded = file;
            FoldCase(folded);
            // Only the first mod to use a folded path enters the map; the stored pointer into
            // target.mods stays valid because the vector is not changed here.
            const auto [it, first] = seen.emplace(folded, std::make_pair(&m.folder, file));
            // The later mod is charged with the clash, paired with the first mod's spelling. If A
            // has Textures/x.dds and B has textures/X.dds, conflicts["B"] gets B's and A's
            // spellings. Case-only duplicates inside one mod are not counted.
            if (!first && *it->second.first != m.folder)
                check.conflicts[m.folder].push_back({file, it->second.second});
        }
    }
    for (auto& [name, shared] : check.conflicts)
        std::sort(shared.begin(), shared.end(), [](const SharedFile& a, const SharedFile& b) { return a.path < b.path; });
    return check;
}

std::vector<std::string> ChangedSinceRecorded(const Profile& target) {
    std::vector<std::string> changed;
    for (const ProfileMod& m : target.mods) {
        std::error_code ec;
        const bool there = fs::exists(WhereIs(m.folder), ec);
        // A hand-placed mod (empty id) is checked only for presence. An unreadable manifest hashes
        // as an empty string, which differs from any recorded hash that is not empty.
        const bool differs = !m.id.empty() && (DownloadedVersionOf(m.id) != m.version ||
                                                Sha256OfFile(ManifestPathFor(m.id)).value_or("") != m.manifest);
        if (!there || differs) changed.push_back(m.folder);
    }
    return changed;
}
