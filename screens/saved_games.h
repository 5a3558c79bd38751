#pragma once
// The saved games panel: the engine's saves, newest first, and the picked
// save with its preview and load button. Frame thread only.
#include "engine/saves.h"

#include <filesystem>
#include <string>

// The save the player picked (its name); empty when none.
extern std::string selected_save;

// "dd.mm.YYYY HH:MM:SS" in the local time zone.
std::string FormatSaveTime(std::filesystem::file_time_type time);

// The load button's work: loads the picked save; it is forgotten once the
// engine has ended.
void LoadSelectedSave();

// What a click on a save's row does: selects it and empties the preview slot
// (DrawSaveSelection asks for its picture).
void PickSave(const std::string& name);

void DrawSavedGames();
void DrawSaveSelection();
