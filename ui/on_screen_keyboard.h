#pragma once
// Steam's on-screen keyboard in Game Mode: there a player holds only a
// controller, and Steam shows its keyboard only when asked. A text field
// that takes the focus asks; what the keyboard types arrives as ordinary
// text input. Frame thread only.
#include <functional>
#include <string>

struct OnScreenKeyboard {
    bool game_mode = false;  // asked for only there; a desktop has a keyboard
    // Opens an address through the system's opener (Steam takes steam:// ones).
    std::function<bool(const std::string& address)> open;
};

// The address Steam opens its keyboard for.
inline constexpr const char* kSteamKeyboardAddress = "steam://open/keyboard";

// Where the request goes; the shell sets it at start-up. A session starts
// without one: nothing is asked.
void SetOnScreenKeyboard(OnScreenKeyboard keyboard);

// Call right after drawing a text field: asks for the keyboard on the frame
// the field took the focus (a click, Enter or the controller's A on it, Tab
// onto it), and never otherwise.
void AskForKeyboardWhenFocused();
