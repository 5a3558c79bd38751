/*
 * Keeps launch profiles as text files named p<N>.profile in kProfilesFolder, plus an active file
 * holding the chosen key. ProfileText writes a [profile] section of key = value lines and one
 * [mod] section per mod, and ParseProfile reads that form back. WriteProfile refuses values that
 * would not survive that round trip. ReadProfiles lists the files in key-number order.
 * CurrentState builds a profile from the mod folder as it is now, and EnsureDefaultProfile uses it
 * to create the first profile.
 */
#include "profiles/profile.h"

#include "config/text_util.h"
#include "core/game_paths.h"
#include "mods/manifest.h"
#include "mods/mod_moves.h"
#include "mods/registry.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// The three switches are compared one by one, so a switch added to LaunchSwitches is not compared
// until it is listed here.
bool Profile::operator==(const Profile& o) const {
    return key == o.key && name == o.name && mods == o.mods && switches.lua_dbg == o.switches.lua_dbg &&
           switches.jpg_screenshots == o.switches.jpg_screenshots && switches.no_prefetch == o.switches.no_prefetch &&
           extra == o.extra;
}

namespace {

std::string ProfilePath(const std::string& key) { return std::string(kProfilesFolder) + "/" + key + ".profile"; }
std::string ActivePath() { return std::string(kProfilesFolder) + "/active"; }

// Each value is written on one line; a CR or LF inside it would start a new line that ParseProfile
// reads as another key or section.
bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// "p12" -> 12; 0 for any other name.
int KeyNumber(const std::string& key) {
    // The limit of 9 characters allows at most 8 digits, so n stays below 10^8 and fits an int.
    // "p0" gives 0 and is rejected like any other name; "p007" gives 7.
    if (key.size() < 2 || key[0] != 'p' || key.size() > 9) return 0;
    int n = 0;
    for (size_t i = 1; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return 0;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

// Any switch value other than "1", "true" included, reads as off.
bool SetProfileField(Profile& p, const std::string& key, const std::string& value) {
    if (key == "name") p.name = value;
    else if (key == "lua_dbg") p.switches.lua_dbg = value == "1";
    else if (key == "jpg_screenshots") p.switches.jpg_screenshots = value == "1";
    else if (key == "no_prefetch") p.switches.no_prefetch = value == "1";
    else if (key == "extra") p.extra = value;
    return true;  // an unknown key (a later launcher's) is kept out, not an error
}

// Keys this launcher does not know are dropped.
void SetModField(ProfileMod& m, const std::string& key, const std::string& value) {
    if (key == "folder") m.folder = value;
    else if (key == "id") m.id = value;
    else if (key == "version") m.version = value;
    else if (key == "manifest") m.manifest = value;
}

}  // namespace

// The id, version and manifest lines are left out when empty; ParseProfile leaves those fields
// empty, so the text still reads back the same.
std::string ProfileText(const Profile& p) {
    std::string out = "[profile]\n";
    out += "name = " + p.name + "\n";
    out += std::string("lua_dbg = ") + (p.switches.lua_dbg ? "1" : "0") + "\n";
    out += std::string("jpg_screenshots = ") + (p.switches.jpg_screenshots ? "1" : "0") + "\n";
    out += std::string("no_prefetch = ") + (p.switches.no_prefetch ? "1" : "0") + "\n";
    out += "extra = " + p.extra + "\n";
    for (const ProfileMod& m : p.mods) {
        out += "[mod]\nfolder = " + m.folder + "\n";
        if (!m.id.empty()) out += "id = " + m.id + "\n";
        if (!m.version.empty()) out += "version = " + m.version + "\n";
        if (!m.manifest.empty()) out += "manifest = " + m.manifest + "\n";
    }
    return out;
}

// Blank lines and lines starting with ';' are skipped, as are key = value lines before the first
// section header. Each [mod] header appends a new mod that takes the following keys. The result is
// nullopt when no name was read or when any mod folder fails IsPlainModName.
std::optional<Profile> ParseProfile(std::string_view text, const std::string& key) {
    Profile p;
    p.key = key;
    enum class Section { none, profile, mod } section = Section::none;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string line = Trim(text.substr(0, end));
        // A last line with no newline ends the loop by leaving text empty.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] == ';') continue;
        if (line == "[profile]") {
            section = Section::profile;
            continue;
        }
        if (line == "[mod]") {
            section = Section::mod;
            p.mods.emplace_back();
            continue;
        }
        const size_t eq = line.find('=');
        // The section check also means the else branch below runs only after a [mod] header, so
        // p.mods.back() always has an entry.
        if (eq == std::string::npos || section == Section::none) continue;
        const std::string name = Trim(std::string_view(line).substr(0, eq));
        const std::string value = Trim(std::string_view(line).substr(eq + 1));
        if (section == Section::profile) SetProfileField(p, name, value);
        else SetModField(p.mods.back(), name, value);
    }
    if (p.name.empty()) return std::nullopt;
    for (const ProfileMod& m : p.mods)
        if (!IsPlainModName(m.folder)) return std::nullopt;
    return p;
}

std::optional<Profile> ReadProfile(const std::string& key) {
    std::string text;
    // Only keys of the form p<digits> become a file path.
    if (KeyNumber(key) == 0 || !ReadWholeFile(ProfilePath(key), text)) return std::nullopt;
    return ParseProfile(text, key);
}

std::vector<Profile> ReadProfiles() {
    std::vector<std::pair<int, std::string>> keys;
    std::error_code ec;
    for (fs::directory_iterator it(ToFsPath(kProfilesFolder), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".profile") continue;
        const std::string key = path.stem().string();
        if (const int n = KeyNumber(key)) keys.emplace_back(n, key);
    }
    // Pairs sort by number first, so p2 comes before p10, where a plain string sort would put p10
    // first. Files that cannot be read or parsed are skipped.
    std::sort(keys.begin(), keys.end());
    std::vector<Profile> profiles;
    for (const auto& [n, key] : keys)
        if (auto p = ReadProfile(key)) profiles.push_back(std::move(*p));
    return profiles;
}

bool WriteProfile(const Profile& profile) {
    // These checks match what ParseProfile requires, so a profile written here can be read back.
    if (KeyNumber(profile.key) == 0 || profile.name.empty() || !OneLine(profile.name) || !OneLine(profile.extra))
        return false;
    for (const ProfileMod& m : profile.mods)
        if (!IsPlainModName(m.folder) || !OneLine(m.id) || !OneLine(m.version) || !OneLine(m.manifest)) return false;
    std::error_code ec;
    fs::create_directories(ToFsPath(kProfilesFolder), ec);
    return ReplaceFileContentsOrReport(ProfilePath(profile.key), ProfileText(profile));
}

bool RemoveProfileFile(const std::string& key) {
    std::error_code ec;
    fs::remove(ToFsPath(ProfilePath(key)), ec);
    return !ec;
}

// Every .profile file counts, including one that does not parse. For example, p1 and p3 give p4,
// and an empty or missing folder gives p1.
std::string NewProfileKey() {
    int highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(ToFsPath(kProfilesFolder), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".profile") highest = std::max(highest, KeyNumber(it->path().stem().string()));
    return "p" + std::to_string(highest + 1);
}

// Gives an empty string when the file is missing or its first trimmed line is not a valid key.
std::string ActiveProfileKey() {
    std::string text;
    if (!ReadWholeFile(ActivePath(), text)) return {};
    const std::string key = Trim(text.substr(0, text.find('\n')));
    return KeyNumber(key) ? key : std::string();
}

bool SetActiveProfileKey(const std::string& key) {
    if (KeyNumber(key) == 0) return false;
    std::error_code ec;
    fs::create_directories(ToFsPath(kProfilesFolder), ec);
    return ReplaceFileContentsOrReport(ActivePath(), key + "\n");
}

std::string StoredSavesFolder(const std::string& key) { return app_data_root + "profiles\\" + key + "\\savedgames"; }
std::string StoredUserLtx(const std::string& key) { return app_data_root + "profiles\\" + key + "\\user.ltx"; }

// A folder counts only if it is a directory with a plain name that does not start with '.'. An
// error from is_directory counts as not a directory and does not stop the listing.
Profile CurrentState(const std::string& key, const std::string& name, const LaunchSwitches& switches,
                     const std::string& extra) {
    Profile p{key, name, {}, switches, extra};
    std::vector<std::string> folders;
    std::error_code ec;
    if (!mod_dir.empty())
        for (fs::directory_iterator it(ToFsPath(mod_dir), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            const std::string folder = it->path().filename().string();
            if (it->is_directory(type_ec) && IsPlainModName(folder) && folder[0] != '.') folders.push_back(folder);
        }
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) {
        ProfileMod m{folder, {}, {}, {}};
        // When several registry entries use this folder, the first one gives the id, version and
        // manifest hash. A folder with no entry keeps only its name.
        if (const std::vector<std::string> ids = EntriesWithFolder(folder); !ids.empty()) {
            m.id = ids.front();
            m.version = DownloadedVersionOf(m.id);
            m.manifest = Sha256OfFile(ManifestPathFor(m.id)).value_or("");
        }
        p.mods.push_back(std::move(m));
    }
    return p;
}

bool EnsureDefaultProfile(const LaunchSwitches& switches, const std::string& extra) {
    // Nothing is written when at least one readable profile already exists.
    if (!ReadProfiles().empty()) return true;
    // A key no file has: a profile file that cannot be read now (a later
    // launcher's, or damaged) is the player's and is never written over.
    const Profile initial = CurrentState(NewProfileKey(), kDefaultProfileName, switches, extra);
    return WriteProfile(initial) && SetActiveProfileKey(initial.key);
}
