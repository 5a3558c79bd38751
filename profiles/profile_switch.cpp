#include "profiles/profile_switch.h"

#include "config/text_util.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "engine/saves.h"
#include "mods/game_folder_lock.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The stages in their order; the journal names the first one not yet done.
enum Stage : int { kMods = 1, kSavesOut, kSavesIn, kUserLtxOut, kUserLtxIn, kActive, kDone };

struct Journal {
    std::string from, to;
    int stage = kMods;
};

bool WriteJournal(const Journal& j) {
    return ReplaceFileContentsOrReport(kProfileSwitchJournal,
                                       "from " + j.from + "\nto " + j.to + "\nstage " + std::to_string(j.stage) + "\n");
}

std::optional<Journal> ReadJournal(bool& present) {
    std::string text;
    present = ReadWholeFile(kProfileSwitchJournal, text);
    if (!present) return std::nullopt;
    std::istringstream in(text);
    std::string word;
    Journal j;
    j.stage = 0;
    while (in >> word) {
        if (word == "from") in >> j.from;
        else if (word == "to") in >> j.to;
        else if (word == "stage") in >> j.stage;
    }
    if (j.from.empty() || j.to.empty() || j.stage < kMods || j.stage > kDone) return std::nullopt;
    return j;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(ToFsPath(path), ec));
}

// Renames `from` to `to` when `from` is there; its new parent is made first.
bool MoveIfThere(const std::string& from, const std::string& to) {
    if (!Exists(from)) return true;
    std::error_code ec;
    const fs::path target = ToFsPath(to);
    fs::create_directories(target.parent_path(), ec);
    fs::rename(ToFsPath(from), target, ec);
    return !ec;
}

bool Enabled(const std::string& folder) { return !mod_dir.empty() && Exists(mod_dir + folder); }
bool Available(const std::string& folder) { return Exists(std::string(kAvailableAddonsDir) + "/" + folder); }

// The old profile's mods that the new one lacks go, the new one's come. A
// folder neither names (placed by hand since) stays where it is. Each move
// is whole by itself (see mods/mod_moves.h), so doing this again after a
// kill just finishes it.
bool SwitchMods(const Profile& from, const Profile& to, const MoveOptions& moves) {
    std::set<std::string> wanted;
    for (const ProfileMod& m : to.mods) wanted.insert(m.folder);
    bool ok = true;
    for (const ProfileMod& m : from.mods)
        if (!wanted.count(m.folder) && Enabled(m.folder)) ok = DisableMod(m.folder, moves) && ok;
    for (const ProfileMod& m : to.mods)
        if (!Enabled(m.folder) && Available(m.folder)) ok = EnableMod(m.folder, moves) && ok;
    return ok;
}

bool RunStage(int stage, const Profile& from, const Profile& to, const MoveOptions& moves) {
    switch (stage) {
        case kMods: return SwitchMods(from, to, moves);
        // Each rename happens at most once: a stage that a kill cut short
        // finds its source gone and its target in place.
        case kSavesOut: return MoveIfThere(SavesFolder(), StoredSavesFolder(from.key));
        case kSavesIn: return MoveIfThere(StoredSavesFolder(to.key), SavesFolder());
        case kUserLtxOut: return MoveIfThere(UserLtxPath(), StoredUserLtx(from.key));
        case kUserLtxIn: return MoveIfThere(StoredUserLtx(to.key), UserLtxPath());
        case kActive: return SetActiveProfileKey(to.key);
    }
    return true;
}

bool Finish(Journal j, const MoveOptions& moves) {
    const std::optional<Profile> from = ReadProfile(j.from);
    const std::optional<Profile> to = ReadProfile(j.to);
    if (!from || !to) return false;
    for (; j.stage < kDone; ++j.stage) {
        if (!RunStage(j.stage, *from, *to, moves)) return false;
        Journal next = j;
        ++next.stage;
        if (next.stage < kDone && !WriteJournal(next)) return false;
    }
    std::error_code ec;
    fs::remove(ToFsPath(kProfileSwitchJournal), ec);
    return !ec;
}

}  // namespace

SwitchResult SwitchProfile(const std::string& to_key, const LaunchSwitches& switches_now, const std::string& extra_now,
                           const MoveOptions& moves) {
    SwitchResult result;
    if (GameRunning()) {
        result.outcome = SwitchOutcome::game_running;
        return result;
    }
    if (ModsManagedElsewhere()) {
        result.outcome = SwitchOutcome::managed_elsewhere;
        return result;
    }
    const std::string from_key = ActiveProfileKey();
    const std::optional<Profile> from = ReadProfile(from_key);
    const std::optional<Profile> to = ReadProfile(to_key);
    if (!from || !to) {
        result.outcome = SwitchOutcome::no_such_profile;
        return result;
    }
    if (from_key == to_key) {
        result.outcome = SwitchOutcome::already_active;
        result.active = *to;
        return result;
    }
    // What is enabled now is what the old profile had, also what changed by
    // hand since its record was written.
    const Profile now = CurrentState(from->key, from->name, switches_now, extra_now);
    if (!WriteProfile(now) || !WriteJournal({from_key, to_key, kMods}) || !Finish({from_key, to_key, kMods}, moves))
        return result;
    result.outcome = SwitchOutcome::switched;
    result.active = *to;
    return result;
}

bool RecoverProfileSwitch() {
    bool present = false;
    const std::optional<Journal> journal = ReadJournal(present);
    if (!present) return true;
    return journal && Finish(*journal, {});
}
