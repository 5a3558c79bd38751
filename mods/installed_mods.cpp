#include "mods/installed_mods.h"

#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/mod_moves.h"
#include "platform/paths.h"
#include "platform/session.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace fs = std::filesystem;

std::vector<InstalledMod> installed_mods;
bool mod_move_recovery_running = false;

// -----------------------------------------------------------------------------
// [SECTION] Listing
// -----------------------------------------------------------------------------
namespace {

// The engine mod folder as the file system sees it; empty when fsgame.ltx
// named none.
std::string ModDirFs() { return ToFsPath(mod_dir); }

void AppendFolders(const fs::path& where, bool enabled, std::vector<InstalledMod>& out) {
    std::error_code ec;
    if (!fs::is_directory(where, ec)) return;
    // A folder that goes away or turns unreadable half-way contributes what
    // was read before: never an exception on the frame thread.
    std::vector<InstalledMod> found;
    fs::directory_iterator it(where, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        // Dot-named folders are staging and removal folders in flight.
        if (it->path().filename().string().rfind('.', 0) == 0) continue;
        found.push_back(InstalledMod{it->path(), it->path().filename().string(), enabled});
    }
    out.insert(out.end(), found.begin(), found.end());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run from pos as the engine's launcher reads it: a 32-bit signed
// accumulator that wraps on overflow.
int32_t ReadNumber(const std::string& s, size_t& pos) {
    uint32_t value = 0;
    while (pos < s.size() && IsDigit(s[pos])) value = value * 10u + static_cast<uint32_t>(s[pos++] - '0');
    return static_cast<int32_t>(value);
}

}  // namespace

bool NaturalLess(const InstalledMod& a, const InstalledMod& b) {
    const std::string& x = a.name;
    const std::string& y = b.name;
    size_t i = 0, j = 0;
    for (;;) {
        if (i >= x.size() || j >= y.size()) return x.size() < y.size();
        if (IsDigit(x[i]) && IsDigit(y[j])) {
            const int32_t n = ReadNumber(x, i);
            const int32_t m = ReadNumber(y, j);
            if (n != m) return n < m;
            continue;
        }
        const auto cx = static_cast<signed char>(x[i]);
        const auto cy = static_cast<signed char>(y[j]);
        if (cx != cy) return cx < cy;
        ++i;
        ++j;
    }
}

std::vector<InstalledMod> ListInstalledMods() {
    std::vector<InstalledMod> mods;
    AppendFolders(kAvailableAddonsDir, false, mods);
    const std::string dir = ModDirFs();
    if (!dir.empty()) AppendFolders(dir, true, mods);
    // NaturalLess is not a strict weak order ("1a", "01" and "1b": the first
    // two tie, the last two tie, yet "1a" < "1b"), and std::sort may then run
    // past the array. A merge sort stays inside it whatever the comparator says.
    std::stable_sort(mods.begin(), mods.end(), NaturalLess);
    return mods;
}

// -----------------------------------------------------------------------------
// [SECTION] Hand-over between a worker and the frame thread
// -----------------------------------------------------------------------------
namespace {

bool FoundInAddons(const InstalledMod& mod) { return mod.path.parent_path() == fs::path(kAvailableAddonsDir); }

// Replaces installed_mods with fresh, keeping every box whose state the user
// set and the disk does not show yet (ticked with a conflict pending, or a
// move that failed). The box is matched by the folder it was found in.
void SwapIn(std::vector<InstalledMod> fresh) {
    std::vector<std::pair<fs::path, bool>> unsettled;
    for (const InstalledMod& old : installed_mods)
        if (old.enabled == FoundInAddons(old)) unsettled.emplace_back(old.path, old.enabled);
    for (InstalledMod& mod : fresh)
        for (const auto& [path, enabled] : unsettled)
            if (mod.path == path) mod.enabled = enabled;
    installed_mods = std::move(fresh);
}

}  // namespace

void RefreshInstalledMods() {
    std::vector<InstalledMod> fresh = ListInstalledMods();
    if (Tasks::OnFrameThread()) {
        SwapIn(std::move(fresh));
        return;
    }
    // The frame swaps it in at its start, like every other worker result.
    Tasks::PostToFrame([fresh = std::move(fresh)]() mutable { SwapIn(std::move(fresh)); });
}

namespace {

// A session starts with an empty list, read at start-up.
const Session::Part part("mods/installed_mods", Session::Stage::State, [] {
    installed_mods.clear();
    mod_move_recovery_running = false;
});

}  // namespace
