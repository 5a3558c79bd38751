#pragma once
// Game controllers through SDL: every controller is opened as it appears
// (also one connected after start) and closed as it goes, and each frame
// their buttons and left stick become ImGui's navigation inputs, mapped as
// ImGui's SDL back end maps its one controller (A activate, B cancel, D-pad
// and left stick move, LB/RB the shoulders); the back end's own reading is
// left out (it opens controller 0 anew on every frame). Frame thread only.
#include <SDL.h>

// Starts SDL's game controller support; false (and no controllers) when the
// system has none to offer. The launcher works without it.
bool StartGamepads();

// Called with every SDL event: opens and closes controllers.
void GamepadEvent(const SDL_Event& event);

// Whether an event says nothing the player did: a controller's stick moving
// inside its dead zone (a worn stick jitters), and the joystick events SDL
// sends beside every controller's own.
bool GamepadNoise(const SDL_Event& event);

// After the back end's NewFrame and before ImGui's: adds the open
// controllers' state to io.NavInputs.
void ReadGamepads();

// Whether a button or the stick was held in the last frame: the frame loop
// keeps frames coming for ImGui's repeats (a held button sends no events).
bool GamepadHeld();

void StopGamepads();
