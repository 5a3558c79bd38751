/*
 * Finds Proton builds in the player's Steam installations. SteamRoots picks the Steam folders
 * under home that exist, one per canonical path. FindProtonBuilds then reads each root's
 * libraryfolders.vdf through LibraryFolders, which uses VdfString for its quoted tokens. It scans
 * every library's steamapps/common for Proton* folders and the root's compatibilitytools.d for any
 * folder, keeps those holding an executable proton script, reads each one's version file, drops
 * folders already reached by canonical path, and sorts them newest first with Newer. ProtonBuildAt
 * reads a single given folder the same way.
 */
#include "engine/steam_proton.h"

#include "config/text_util.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The script must be a regular file and also executable by this process; either failing, or an
// error reaching it, rejects the folder.
bool HasProtonScript(const fs::path& folder) {
    std::error_code ec;
    const fs::path script = folder / "proton";
    return fs::is_regular_file(script, ec) && access(script.c_str(), X_OK) == 0;
}

// The `version` file Proton ships: "<build time> <name>".
void ReadVersion(ProtonBuild& build) {
    std::string text;
    // A missing or unreadable file leaves the caller's defaults: build 0 and the folder's name.
    if (!ReadWholeFile((fs::path(build.folder) / "version").string(), text)) return;
    const std::string line = Trim(OneLine(text));
    const size_t space = line.find(' ');
    const std::string first = line.substr(0, space);
    // At most 18 digits keeps stoll below the long long limit. A first field with any non-digit
    // changes neither build nor name.
    if (!first.empty() && first.size() < 19 && std::all_of(first.begin(), first.end(), ::isdigit)) {
        build.build = std::stoll(first);
        // The name is replaced only when text follows the space: "123 Proton 9.0" gives build 123
        // and name "Proton 9.0", while "123" alone sets only the build.
        if (space != std::string::npos && !Trim(line.substr(space)).empty()) build.name = Trim(line.substr(space));
    }
}

// Names compared as versions: digit runs by value, the rest by bytes
// ("Proton 10.0" after "Proton 9.0").
bool VersionLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Example: "Proton 9.0" against "Proton 10.0" matches byte for byte up to the runs "9" and
        // "10"; the shorter run is smaller, so the first is less.
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Leading zeros aside, a longer run is a larger number.
            std::string_view x(a.data() + i, ei - i), y(b.data() + j, ej - j);
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
            if (x.size() != y.size()) return x.size() < y.size();
            // Runs of equal length compare as text, which for digits is numeric order; "007" and
            // "7" are equal after trimming and the scan goes on.
            if (x != y) return x < y;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name ran out first: the shorter remainder is less, and equal names give false.
    return a.size() - i < b.size() - j;
}

// A higher build wins; equal builds, including both 0, fall back to the later version name.
bool Newer(const ProtonBuild& a, const ProtonBuild& b) {
    if (a.build != b.build) return a.build > b.build;
    return VersionLess(b.name, a.name);
}

// The folders below `parent` that hold a Proton build; `prefix` limits
// their names (Steam's own builds are "Proton <version>").
void CollectBuilds(const fs::path& parent, const std::string& prefix, const std::string& steam_root,
                   std::vector<ProtonBuild>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An empty prefix matches every folder name, as used for compatibilitytools.d.
        if (name.compare(0, prefix.size(), prefix) != 0 || !HasProtonScript(it->path())) continue;
        ProtonBuild build{it->path().string(), steam_root, 0, name};
        ReadVersion(build);
        out.push_back(std::move(build));
    }
}

// Expects pos at an opening quote and leaves it just past the closing one; a backslash takes the
// next byte as it stands. An unclosed string leaves pos past the end, which ends the caller's
// loop.
std::string VdfString(std::string_view vdf, size_t& pos) {
    std::string out;
    for (++pos; pos < vdf.size() && vdf[pos] != '"'; ++pos) {
        if (vdf[pos] == '\\' && pos + 1 < vdf.size()) ++pos;
        out += vdf[pos];
    }
    ++pos;
    return out;
}

}  // namespace

std::vector<std::string> SteamRoots(const std::string& home) {
    if (home.empty()) return {};
    const fs::path h(home);
    const fs::path candidates[] = {
        h / ".steam/steam",
        h / ".local/share/Steam",
        h / ".var/app/com.valvesoftware.Steam/.local/share/Steam",
        h / ".var/app/com.valvesoftware.Steam/data/Steam",
    };
    std::vector<std::string> roots;
    std::vector<fs::path> seen;
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (!fs::is_directory(c, ec)) continue;
        // Resolving links makes ~/.steam/steam and the folder it points to count once; the path
        // first met is the one kept.
        const fs::path real = fs::canonical(c, ec);
        if (ec || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        roots.push_back(c.string());
    }
    return roots;
}

std::vector<std::string> LibraryFolders(std::string_view vdf) {
    // A token stream of quoted strings and braces; a string followed by a
    // string is a key and its value.
    std::vector<std::string> folders;
    int depth = 0;
    std::string key;
    bool have_key = false;
    for (size_t pos = 0; pos < vdf.size();) {
        const char c = vdf[pos];
        if (c == '{' || c == '}') {
            // In "libraryfolders" { "0" { "path" "…" } } the path sits at depth 2, while the older
            // form puts numbered keys at depth 1. A brace clears the key, so a key opening a block
            // is never paired with the next string.
            depth += c == '{' ? 1 : -1;
            have_key = false;
            ++pos;
        } else if (c == '"') {
            std::string text = VdfString(vdf, pos);
            if (!have_key) {
                key = std::move(text);
                have_key = true;
                continue;
            }
            const bool numbered = !key.empty() && std::all_of(key.begin(), key.end(), ::isdigit);
            if ((depth == 2 && key == "path") || (depth == 1 && numbered)) folders.push_back(std::move(text));
            have_key = false;
        } else {
            ++pos;
        }
    }
    return folders;
}

std::vector<ProtonBuild> FindProtonBuilds(const std::string& home) {
    std::vector<ProtonBuild> builds;
    for (const std::string& root : SteamRoots(home)) {
        std::vector<std::string> libraries{root};
        std::string vdf;
        if (ReadWholeFile(root + "/steamapps/libraryfolders.vdf", vdf))
            for (std::string& folder : LibraryFolders(vdf)) libraries.push_back(std::move(folder));
        // The root is always searched, even when its libraryfolders.vdf is missing; if it is also
        // listed there, the repeat is dropped below.
        for (const std::string& library : libraries) CollectBuilds(fs::path(library) / "steamapps/common", "Proton", root, builds);
        CollectBuilds(fs::path(root) / "compatibilitytools.d", "", root, builds);
    }
    // The same build reached through two libraries (the root is listed in
    // its own libraryfolders.vdf) counts once.
    std::vector<ProtonBuild> unique;
    std::vector<fs::path> seen;
    for (ProtonBuild& b : builds) {
        std::error_code ec;
        const fs::path real = fs::canonical(b.folder, ec);
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        unique.push_back(std::move(b));
    }
    // A stable sort keeps builds that Newer ranks equal in the order they were found.
    std::stable_sort(unique.begin(), unique.end(), Newer);
    return unique;
}

ProtonBuild ProtonBuildAt(const std::string& folder, const std::string& home) {
    // The returned build has an empty folder and build 0.
    if (folder.empty() || !HasProtonScript(folder)) return {};
    const std::vector<std::string> roots = SteamRoots(home);
    // The Steam folder is left empty when no installation exists under home.
    ProtonBuild build{folder, roots.empty() ? std::string() : roots.front(), 0, fs::path(folder).filename().string()};
    ReadVersion(build);
    return build;
}
