/*
 * Keeps the list of folders to enable in a file that is its only state. Each public call takes the
 * mutex and rereads the file, and the two that edit it write it back only if the list changed.
 * Read drops line-end carriage returns, empty lines and duplicates. Write removes the file when
 * the list is empty, otherwise replaces its contents whole.
 */
#include "mods/pending_enable.h"

#include "core/game_paths.h"
#include "platform/atomic_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// This serialises the read-modify-write cycles within this process only.
std::mutex pending_mutex;

std::vector<std::string> Read() {
    std::vector<std::string> folders;
    std::ifstream in(kPendingEnablePath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The trailing '\r' is stripped so that a file with CRLF line ends reads back the same
        // names.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && std::find(folders.begin(), folders.end(), line) == folders.end()) folders.push_back(line);
    }
    return folders;
}

void Write(const std::vector<std::string>& folders) {
    std::error_code ec;
    if (folders.empty()) {
        // An empty list removes the file; a failed removal is ignored.
        fs::remove(kPendingEnablePath, ec);
        return;
    }
    std::string text;
    for (const std::string& folder : folders) text += folder + "\n";
    fs::create_directories(fs::path(kPendingEnablePath).parent_path(), ec);
    const ReplaceResult written = ReplaceFileContents(kPendingEnablePath, text);
    // A failed write is only logged, and the caller is not told.
    if (!written.ok) std::fprintf(stderr, "mods to enable after the update not recorded: %s\n", written.error.c_str());
}

// A folder name from a listing never holds a line break; one that did could
// not be read back as itself.
bool Recordable(const std::string& folder) {
    // Refusing '/' keeps entries to single folder names, never paths.
    return !folder.empty() && folder.find_first_of("\r\n/") == std::string::npos;
}

}  // namespace

std::vector<std::string> PendingEnables() {
    std::lock_guard lock(pending_mutex);
    return Read();
}

void AddPendingEnables(const std::vector<std::string>& folders) {
    std::lock_guard lock(pending_mutex);
    std::vector<std::string> all = Read();
    const size_t before = all.size();
    for (const std::string& folder : folders)
        if (Recordable(folder) && std::find(all.begin(), all.end(), folder) == all.end()) all.push_back(folder);
    // An unchanged list is not rewritten. For example, adding only names already recorded, or only
    // unrecordable ones, leaves the file untouched.
    if (all.size() != before) Write(all);
}

void RemovePendingEnables(const std::vector<std::string>& folders) {
    std::lock_guard lock(pending_mutex);
    std::vector<std::string> all = Read();
    const size_t before = all.size();
    std::erase_if(all, [&](const std::string& f) { return std::find(folders.begin(), folders.end(), f) != folders.end(); });
    // Removing names that are not on the list writes nothing.
    if (all.size() != before) Write(all);
}
