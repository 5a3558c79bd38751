/*
 * Holds the shell's keyboard opener, replaced through SetOnScreenKeyboard and emptied at each
 * session start, and calls it with Steam's keyboard address in Game Mode on the frame the last
 * drawn item becomes active.
 */
#include "ui/on_screen_keyboard.h"

#include "platform/session.h"

#include <imgui.h>

#include <utility>

namespace {
OnScreenKeyboard keyboard;

const Session::Part part("ui/on_screen_keyboard", Session::Stage::State, [] { keyboard = OnScreenKeyboard(); });
}  // namespace

void SetOnScreenKeyboard(OnScreenKeyboard value) { keyboard = std::move(value); }

void AskForKeyboardWhenFocused() {
    if (!keyboard.game_mode || !keyboard.open || !ImGui::IsItemActivated()) return;
    keyboard.open(kSteamKeyboardAddress);
}
