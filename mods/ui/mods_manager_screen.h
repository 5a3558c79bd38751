#pragma once
// The mods manager panel of the main screen's right column: the installed mods
// view and (through DrawCatalogue) the catalogue of downloadable mods.
#include <string>

struct InstalledMod;

struct ModsManagerState {
    bool catalogue_view = false;  // the catalogue view is shown instead of the installed view
    int selected_mod = -1;        // position in catalogue of the entry whose details show
    bool show_details = false;    // set by the first click on a catalogue row
    std::string busy_mod;         // the mod whose check, move or removal runs on a worker; every box waits
    std::string confirm_uninstall;  // the mod whose removal waits for the player's yes; empty when none
};
extern ModsManagerState mods_manager;

void DrawModsManager();

// What a changed box does: records the new state, then starts on a worker
// the conflict check and, when it finds nothing, the enabling (or the
// disabling). The answer comes back through Tasks: conflicts open the dialog,
// a check that could not answer unticks the box and says why. False when a
// job already runs (the box is then left as it was).
bool SetModEnabled(InstalledMod& mod, bool enabled);

// The dialog's "enable anyway": the move of pending_mod on a worker.
void ForceEnablePendingMod();

// The uninstall button asks; the confirmation's yes removes the folder on a
// worker and drops the record from installed_mods when it is gone.
void RequestUninstall(const std::string& name);
void ConfirmUninstall();
void CancelUninstall();

// The check box label of installed_mods[index]: the name, made unique with a
// hidden suffix when an earlier record has the same name (one folder in each
// place), so each box has an id of its own.
std::string ModCheckboxLabel(size_t index);

// Test hook: back to the installed view, nothing selected; also resets the
// installed mods and the pending conflict.
void ResetModsManagerForTesting();
