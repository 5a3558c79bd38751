#pragma once
// The mods manager panel of the main screen's right column: the installed mods
// view and (through DrawCatalogue) the catalogue of downloadable mods.
#include "mods/mod_jobs.h"

#include <string>

struct InstalledMod;

struct ModsManagerState {
    std::string confirm_uninstall;  // the mod whose removal waits for the player's yes; empty when none
};
extern ModsManagerState mods_manager;

void DrawModsManager();

// The uninstall button asks; the confirmation's yes starts the uninstall job
// (see StartUninstall).
void RequestUninstall(const std::string& name);
void ConfirmUninstall();
void CancelUninstall();

// The check box label of installed_mods[index]: the name, made unique with a
// hidden suffix when an earlier record has the same name (one folder in each
// place), so each box has an id of its own.
std::string ModCheckboxLabel(size_t index);
