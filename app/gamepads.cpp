/*
 * Keeps the open SDL game controllers in a file-level list, adding one on each device-added event
 * and removing it on its removal, and each frame folds their buttons and left stick into ImGui's
 * navigation inputs. StartGamepads has to succeed before events open anything, and StopGamepads
 * closes every listed controller and ends the subsystem. ReadGamepads also notes whether any
 * navigation input is above zero afterwards, which GamepadHeld reports until the next read.
 */
#include "app/gamepads.h"

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kDeadZone = 8000;  // SDL's suggestion for the sticks
bool started = false;
bool held = false;
std::vector<SDL_GameController*> controllers;

void Open(int device_index) {
    if (!SDL_IsGameController(device_index)) return;
    SDL_GameController* pad = SDL_GameControllerOpen(device_index);
    if (!pad) return;
    // SDL reports a controller present at start-up and one plugged in later
    // the same way; the same one may be announced twice.
    if (std::find(controllers.begin(), controllers.end(), pad) != controllers.end()) {
        // SDL hands back the same pointer for a controller already open and counts that open too;
        // closing the extra one leaves a single close, on removal, to release it.
        SDL_GameControllerClose(pad);
        return;
    }
    controllers.push_back(pad);
}

// Removal events carry the joystick's instance id rather than a device index, so the controller is
// matched by that id; returning right after the erase keeps the loop from touching the invalidated
// iterator.
void Close(SDL_JoystickID instance) {
    for (auto it = controllers.begin(); it != controllers.end(); ++it) {
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) != instance) continue;
        SDL_GameControllerClose(*it);
        controllers.erase(it);
        return;
    }
}

void Button(ImGuiIO& io, SDL_GameController* pad, ImGuiNavInput input, SDL_GameControllerButton button) {
    if (SDL_GameControllerGetButton(pad, button)) io.NavInputs[input] = 1.0f;
}

// The stick beyond SDL's suggested dead zone, as a 0..1 amount.
void Stick(ImGuiIO& io, SDL_GameController* pad, ImGuiNavInput input, SDL_GameControllerAxis axis, int sign) {
    const float value = static_cast<float>(SDL_GameControllerGetAxis(pad, axis)) * static_cast<float>(sign);
    // The sign turns the wanted direction positive, so the opposite half of the axis reads
    // negative and sets nothing. With the dead zone at 8000, a value of 20383 gives 12383 / 24767,
    // about 0.5; -32768 read with sign -1 gives just over 1, capped at 1.
    const float amount = std::min(1.0f, (value - static_cast<float>(kDeadZone)) / (32767.0f - static_cast<float>(kDeadZone)));
    // With several controllers attached, the strongest push wins.
    if (amount > 0.0f) io.NavInputs[input] = std::max(io.NavInputs[input], amount);
}

}  // namespace

bool StartGamepads() {
    started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    return started;
}

void GamepadEvent(const SDL_Event& event) {
    if (!started) return;
    if (event.type == SDL_CONTROLLERDEVICEADDED) Open(event.cdevice.which);
    if (event.type == SDL_CONTROLLERDEVICEREMOVED) Close(event.cdevice.which);
}

bool GamepadNoise(const SDL_Event& event) {
    switch (event.type) {
        case SDL_CONTROLLERAXISMOTION:
            return event.caxis.value > -kDeadZone && event.caxis.value < kDeadZone;
        case SDL_JOYAXISMOTION:
        case SDL_JOYBALLMOTION:
        case SDL_JOYHATMOTION:
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            return true;
        default:
            return false;
    }
}

void ReadGamepads() {
    ImGuiIO& io = ImGui::GetIO();
    held = false;
    // Set again below only when an attached controller was read this frame.
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    for (SDL_GameController* pad : controllers) {
        if (!SDL_GameControllerGetAttached(pad)) continue;
        Button(io, pad, ImGuiNavInput_Activate, SDL_CONTROLLER_BUTTON_A);
        Button(io, pad, ImGuiNavInput_Cancel, SDL_CONTROLLER_BUTTON_B);
        Button(io, pad, ImGuiNavInput_Menu, SDL_CONTROLLER_BUTTON_X);
        Button(io, pad, ImGuiNavInput_Input, SDL_CONTROLLER_BUTTON_Y);
        Button(io, pad, ImGuiNavInput_DpadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        Button(io, pad, ImGuiNavInput_DpadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        Button(io, pad, ImGuiNavInput_DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP);
        Button(io, pad, ImGuiNavInput_DpadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        Button(io, pad, ImGuiNavInput_FocusPrev, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
        Button(io, pad, ImGuiNavInput_FocusNext, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
        // The shoulder buttons serve both focus switching and slow or fast tweaking.
        Button(io, pad, ImGuiNavInput_TweakSlow, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
        Button(io, pad, ImGuiNavInput_TweakFast, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
        Stick(io, pad, ImGuiNavInput_LStickLeft, SDL_CONTROLLER_AXIS_LEFTX, -1);
        Stick(io, pad, ImGuiNavInput_LStickRight, SDL_CONTROLLER_AXIS_LEFTX, +1);
        Stick(io, pad, ImGuiNavInput_LStickUp, SDL_CONTROLLER_AXIS_LEFTY, -1);
        Stick(io, pad, ImGuiNavInput_LStickDown, SDL_CONTROLLER_AXIS_LEFTY, +1);
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    }
    for (int i = 0; i < ImGuiNavInput_COUNT; ++i) held = held || io.NavInputs[i] > 0.0f;
}

bool GamepadHeld() { return held; }

void StopGamepads() {
    for (SDL_GameController* pad : controllers) SDL_GameControllerClose(pad);
    controllers.clear();
    held = false;
    // Only a start that succeeded is matched by a quit of the subsystem.
    if (started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started = false;
}
