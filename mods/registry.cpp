#include "mods/registry.h"

#include "config/ini_file.h"
#include "core/game_paths.h"
#include "mods/game_folder_lock.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {
// Two download tasks may end together, and the screen may create the empty
// file meanwhile: one writer at a time within the process.
std::mutex registry_mutex;
std::atomic<unsigned> temp_counter{0};

// A catalogue id is a key of the registry: one that would not read back as
// itself (a '=' would move the rest into the value, a leading ';', '#' or '['
// makes a comment or a header of the line, edge spaces are trimmed) would
// record another entry's state, or none. Such an id is not recorded.
bool IsRegistryKey(const std::string& id) {
    if (id.empty() || id.find_first_of("=\r\n") != std::string::npos) return false;
    if (id.front() == ';' || id.front() == '#' || id.front() == '[') return false;
    return id.front() != ' ' && id.front() != '\t' && id.back() != ' ' && id.back() != '\t';
}

bool RefuseKey(const std::string& id) {
    if (IsRegistryKey(id)) return false;
    std::fprintf(stderr, "registry: the id \"%s\" cannot be recorded\n", id.c_str());
    return true;
}
}  // namespace

void RecordDownloadedMod(const std::string& id) {
    if (RefuseKey(id) || ModsManagedElsewhere()) return;
    std::lock_guard lock(registry_mutex);
    const fs::path path = ToFsPath(kRegistryPath);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);

    IniFile registry;
    // A registry that is there but cannot be read would be replaced by one
    // holding only this mod: keep it as it is instead.
    if (!registry.Load(path.string()) && fs::exists(path, ec)) return;
    registry.SetValue(kRegistrySection, id, "true");

    // A reader (or a crash) never sees a half-written registry, and a failed
    // write leaves the old one whole (and is reported once).
    registry.Save(path.string());
}

// -----------------------------------------------------------------------------
// [SECTION] Installed folders
// -----------------------------------------------------------------------------
namespace {

constexpr char kFolderSeparator = '/';

std::vector<std::string> SplitFolders(const std::string& value) {
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t end = std::min(value.find(kFolderSeparator, start), value.size());
        if (end > start) folders.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Loads the registry (an absent one is empty), lets `change` edit it, and
// writes it back when `change` says so. A registry that is there but cannot
// be read is left as it is rather than replaced by a nearly empty one.
// Only the launcher that manages the game folder writes it, so two
// launchers never lose each other's entries.
template <class Change>
bool ModifyRegistry(Change change) {
    if (ModsManagedElsewhere()) return false;
    std::lock_guard lock(registry_mutex);
    const fs::path path = ToFsPath(kRegistryPath);
    std::error_code ec;
    IniFile registry;
    if (!registry.Load(path.string()) && fs::exists(path, ec)) return false;
    std::optional<IniFile> changed = change(registry);
    if (!changed) return true;
    fs::create_directories(path.parent_path(), ec);
    // The bytes IniFile::Save would write, line ends kept as the file has them.
    const ReplaceResult written = ReplaceFileContents(path.string(), changed->Text(LineEndOfFile(path.string())));
    if (!written.ok) std::fprintf(stderr, "registry not written: %s\n", written.error.c_str());
    return written.ok;
}

// A name that reads back as written inside the joined value: no separator, no
// edge space (trimmed) and no edge quote (a value's enclosing quotes are
// taken off: folders "Foo and Bar" would read back as Foo/Bar).
bool PlainFolderName(const std::string& folder) {
    return !folder.empty() && folder != "." && folder != ".." &&
           folder.find_first_of("/\\\r\n") == std::string::npos && folder.front() != ' ' && folder.back() != ' ' &&
           folder.front() != '"' && folder.back() != '"';
}

std::string JoinFolders(const std::vector<std::string>& folders) {
    std::string value;
    for (const std::string& folder : folders) {
        if (!PlainFolderName(folder)) continue;  // could not be read back as written
        if (!value.empty()) value += kFolderSeparator;
        value += folder;
    }
    return value;
}

}  // namespace

bool RecordInstalledFolders(const std::string& id, const std::vector<std::string>& folders) {
    if (RefuseKey(id)) return false;
    const std::string value = JoinFolders(folders);
    return ModifyRegistry([&](IniFile& registry) -> std::optional<IniFile> {
        registry.SetValue(kRegistryFoldersSection, id, value);
        return registry;
    });
}

bool RecordDownloadedVersion(const std::string& id, const std::string& version) {
    // A line break would end the value and start a line of its own.
    if (version.find_first_of("\r\n") != std::string::npos || RefuseKey(id)) return false;
    return ModifyRegistry([&](IniFile& registry) -> std::optional<IniFile> {
        registry.SetValue(kRegistryVersionSection, id, version);
        return registry;
    });
}

std::string DownloadedVersionOf(const std::string& id) {
    std::lock_guard lock(registry_mutex);
    IniFile registry;
    if (!registry.Load(ToFsPath(kRegistryPath))) return {};
    return registry.GetString(kRegistryVersionSection, id, "");
}

std::vector<std::string> InstalledFoldersOf(const std::string& id) {
    std::lock_guard lock(registry_mutex);
    IniFile registry;
    if (!registry.Load(ToFsPath(kRegistryPath))) return {};
    return SplitFolders(registry.GetString(kRegistryFoldersSection, id, ""));
}

namespace {

// IniFile cannot delete: everything but the dropped ids' keys in the sections
// keyed by id is copied, keeping order and every other section. A section
// left without keys goes with its last key.
IniFile WithoutIds(const IniFile& registry, const std::unordered_set<std::string>& dropped) {
    IniFile kept;
    for (const std::string& section : registry.SectionNames()) {
        const bool by_id = section == kRegistrySection || section == kRegistryVersionSection ||
                           section == kRegistryFoldersSection;
        for (const auto& [key, value] : registry.GetSection(section)) {
            if (by_id && dropped.count(key)) continue;
            kept.SetValue(section, key, value);
        }
    }
    return kept;
}

}  // namespace

std::vector<std::string> EntriesWithFolder(const std::string& folder) {
    std::lock_guard lock(registry_mutex);
    IniFile registry;
    std::vector<std::string> ids;
    if (!registry.Load(ToFsPath(kRegistryPath)) || !registry.HasSection(kRegistryFoldersSection)) return ids;
    for (const auto& [id, value] : registry.GetSection(kRegistryFoldersSection)) {
        const std::vector<std::string> folders = SplitFolders(value);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) ids.push_back(id);
    }
    return ids;
}

bool RecordDownload(const std::string& id, const std::string& version, const std::vector<std::string>& folders) {
    if (RefuseKey(id)) return false;
    const bool keep_version = !version.empty() && version.find_first_of("\r\n") == std::string::npos;
    const std::string joined = JoinFolders(folders);
    return ModifyRegistry([&](IniFile& registry) -> std::optional<IniFile> {
        registry.SetValue(kRegistrySection, id, "true");
        // An entry without a version has nothing to compare later.
        if (keep_version) registry.SetValue(kRegistryVersionSection, id, version);
        registry.SetValue(kRegistryFoldersSection, id, joined);
        return registry;
    });
}

bool ForgetEntries(const std::vector<std::string>& ids) {
    if (ids.empty()) return true;
    const std::unordered_set<std::string> dropped(ids.begin(), ids.end());
    return ModifyRegistry([&](IniFile& registry) -> std::optional<IniFile> { return WithoutIds(registry, dropped); });
}

bool ForgetInstalledFolder(const std::string& folder) {
    return ModifyRegistry([&](IniFile& registry) -> std::optional<IniFile> {
        if (!registry.HasSection(kRegistryFoldersSection)) return std::nullopt;
        std::unordered_set<std::string> dropped;
        for (const auto& [id, value] : registry.GetSection(kRegistryFoldersSection)) {
            const std::vector<std::string> folders = SplitFolders(value);
            if (std::find(folders.begin(), folders.end(), folder) != folders.end()) dropped.insert(id);
        }
        if (dropped.empty()) return std::nullopt;
        return WithoutIds(registry, dropped);
    });
}
