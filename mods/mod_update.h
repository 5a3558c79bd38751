#pragma once
// Replacing an installed mod with a newer version from the catalogue: its
// enabled folders go back to available_addons before the new version is put
// in place there (so no second copy is ever left in the engine mod folder),
// and come back into use afterwards through the normal enabling.
#include "mods/reason.h"

#include <string>
#include <vector>

// Worker, just before the new version is installed: moves those of `folders`
// that are enabled back to available_addons and lists them in `disabled`.
// When one cannot be moved, the ones already moved are enabled again, the
// reason is set and the answer is false: the update must not go ahead.
bool DisableForUpdate(const std::vector<std::string>& folders, std::vector<std::string>& disabled, Why& reason);

// Worker, after a failed or cancelled installation: the old version goes
// back where it was, without a conflict check (it was enabled as it is), and
// off the record of folders to enable.
void RestoreEnabled(const std::vector<std::string>& folders);

// Which folders to enable once the new version is in place: those of the
// new version that were enabled before; when the new version names its
// folders differently, all of them (the mod was in use).
std::vector<std::string> FoldersToEnableAfterUpdate(const std::vector<std::string>& disabled,
                                                    const std::vector<std::string>& installed);

// Worker, after a successful installation: the record of folders to enable
// (see mods/pending_enable.h) names `again` in place of `disabled`.
void RecordFoldersToEnable(const std::vector<std::string>& disabled, const std::vector<std::string>& again);

// Frame thread: an update's enabling still runs in this launcher (closing
// waits for it as for a download); false once it waits for the player's
// answer to a conflict, which the next start asks again if need be.
bool UpdateStillFinishing();

// Frame thread: enables each folder in turn as the player's tick would
// (conflict check first; conflicts open the dialog). Waits for a running
// check, move or removal, for an open conflict dialog and for a running game
// before the next. Each folder leaves the record when its enabling answered.
void EnableAgainAfterUpdate(std::vector<std::string> folders);
