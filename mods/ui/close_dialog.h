#pragma once
// Closing the window while downloads run: the player chooses between
// cancelling them (they resume on a later download) and keeping the window
// until they finish.

// The window's close request. Without running downloads it clears
// keep_running at once; with some it opens the dialog instead.
void RequestWindowClose();

// Draws the dialog while it is open, and ends the launcher once the awaited
// downloads are done. Called once per frame after the main screen.
void DrawCloseDialog();

// The dialog's two answers.
void CancelDownloadsAndClose();
void CloseWhenDownloadsFinish();

// State between frames.
struct CloseDialogState {
    bool open = false;             // the question is shown
    bool close_when_done = false;  // the player chose to wait for the downloads
};
extern CloseDialogState close_dialog;
