#pragma once
// The profile bar at the top of the mods manager: the drop-down of profiles
// (choosing one switches to it), then "new", "rename" and "delete", each
// with its small dialog; the conflict question of a switch; and the line of
// the main screen's left column that names the active profile once there
// are two. Frame thread only.
#include <string>

enum class ProfileDialog { none, create, rename, remove };

struct ProfileBarState {
    ProfileDialog dialog = ProfileDialog::none;
    std::string name;          // the name being typed (new, rename)
    bool copy_active = true;   // new: a copy of the active profile, else empty
    std::string remove_key;    // delete: the profile picked
    bool refused = false;      // the last "OK" was refused (the dialog says why)
};
extern ProfileBarState profile_bar;

// Draws the bar (and its open dialog). `read_only`: the game runs or another
// launcher manages the folder, so nothing can be switched or changed.
void DrawProfileBar(bool read_only);

// Drawn by the main screen after its right column while a switch waits for
// the player's answer (profile_jobs.switch_pending).
void DrawProfileConflictDialog();

// The left column's line "Profile: <name>", beside the quit button; nothing
// while there is one profile.
void DrawActiveProfileLine();

// What the bar's buttons and the dialogs' buttons do.
void OpenProfileDialog(ProfileDialog dialog);
// Starts the dialog's job (see profiles/profile_jobs.h) and closes it; a name
// that cannot be used, or the active profile picked for deletion, keeps it
// open and says why.
void ConfirmProfileDialog();
void CancelProfileDialog();
