#pragma once
// Replacing an installed mod with a newer version from the catalogue: its
// enabled folders go back to available_addons before the new version is put
// in place there (so no second copy is ever left in the engine mod folder),
// and come back into use afterwards through the normal enabling.
#include <string>
#include <vector>

// Worker, just before the new version is installed: moves those of `folders`
// that are enabled back to available_addons and lists them in `disabled`.
// When one cannot be moved, the ones already moved are enabled again, the
// reason is set and the answer is false: the update must not go ahead.
bool DisableForUpdate(const std::vector<std::string>& folders, std::vector<std::string>& disabled,
                      std::string& reason);

// Worker, after a failed or cancelled installation: the old version goes
// back where it was, without a conflict check (it was enabled as it is).
void RestoreEnabled(const std::vector<std::string>& folders);

// Which folders to enable once the new version is in place: those of the
// new version that were enabled before; when the new version names its
// folders differently, all of them (the mod was in use).
std::vector<std::string> FoldersToEnableAfterUpdate(const std::vector<std::string>& disabled,
                                                    const std::vector<std::string>& installed);

// Frame thread: enables each folder in turn as the player's tick would
// (conflict check first; conflicts open the dialog). Waits for a running
// check, move or removal, and for an open conflict dialog, before the next.
void EnableAgainAfterUpdate(std::vector<std::string> folders);
