#pragma once
// The jobs that change the installed mods: the check and move of an
// enabling, a disabling, an uninstall. One runs at a time (a check must not
// see a folder half-way through a move, and the journal of a cross-device
// move has room for one); each runs on a worker and answers on the frame
// thread. Frame thread only.
#include "core/tasks.h"
#include "mods/installed_mods.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_moves.h"
#include "mods/mod_verify.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ModJobState {
    std::string busy_mod;  // the mod whose check, move or removal runs on a worker; every box waits
    MoveOptions moves;     // how the jobs move folders (the defaults are the player's), taken at a job's start
    std::string checking;  // busy_mod's job is a check of its files (see StartModCheck)
    std::optional<FolderCheck> last_check;  // the answer of the last check, shown under its mod's row
};
extern ModJobState mod_jobs;

// An enabling whose check found shared files waits for the player's answer
// in the conflict dialog: the mod and what it shares.
extern ConflictMap pending_conflicts;
extern std::string pending_mod;
extern bool conflict_pending;

// What a changed box does: records the new state, then starts on a worker
// the conflict check and, when it finds nothing, the enabling (or the
// disabling). The answer comes back through Tasks: conflicts open the dialog,
// a check that could not answer unticks the box and says why. False when a
// job already runs (the box is then left as it was).
bool SetModEnabled(InstalledMod& mod, bool enabled);

// The conflict dialog's "enable anyway": the move of pending_mod on a worker.
void ForceEnablePendingMod();

// Removes the disabled mod's folder on a worker (see UninstallMod) and drops
// its record from installed_mods when it is gone; a failure, or files of the
// player's that keep the folder, are shown. False when a job already runs.
bool StartUninstall(const std::string& name);

// Starts `work` on a worker as the one mod job, `name` standing for it in
// mod_jobs.busy_mod (a mod's name shows the spinner beside its box), and
// `done` with its result on the frame. False when a job already runs.
template <class Work, class Done>
bool StartModJob(const std::string& name, Work work, Done done) {
    if (!mod_jobs.busy_mod.empty()) return false;
    mod_jobs.busy_mod = name;
    // A job that throws never answers: the boxes must not wait for it for
    // good. The list is read again as it is on disk (ticks that were waiting
    // for this job included), so each box shows where its folder is.
    auto guarded = [work = std::move(work)]() mutable {
        try {
            return work();
        } catch (...) {
            std::vector<InstalledMod> on_disk = ListInstalledMods();
            Tasks::PostToFrame([on_disk = std::move(on_disk)]() mutable {
                mod_jobs.busy_mod.clear();
                mod_jobs.checking.clear();
                installed_mods = std::move(on_disk);
            });
            throw;
        }
    };
    const bool started = Tasks::Run(std::move(guarded), [done = std::move(done)](auto result) mutable {
        mod_jobs.busy_mod.clear();
        mod_jobs.checking.clear();
        done(std::move(result));
    });
    if (!started) mod_jobs.busy_mod.clear();
    return started;
}

// Checks the files of the mod folder `name` against its entries' manifests
// (see CheckModFolder) on a worker, as one of the jobs above: no folder moves
// while it reads them. The answer replaces last_check. False when a job
// already runs.
bool StartModCheck(const std::string& name);
