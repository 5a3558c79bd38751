#pragma once
// Game controllers through SDL: every controller is opened as it appears
// (also one connected after start) and closed as it goes, and each frame
// their buttons and left stick become ImGui's navigation inputs, mapped as
// ImGui's SDL back end maps its one controller (A activate, B cancel, D-pad
// and left stick move, LB/RB the shoulders). Frame thread only.
#include <SDL.h>

// Starts SDL's game controller support; false (and no controllers) when the
// system has none to offer. The launcher works without it.
bool StartGamepads();

// Called with every SDL event: opens and closes controllers.
void GamepadEvent(const SDL_Event& event);

// After the back end's NewFrame and before ImGui's: adds the open
// controllers' state to io.NavInputs.
void ReadGamepads();

void StopGamepads();
