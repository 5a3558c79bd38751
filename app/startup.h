#pragma once
// Start-up work of the first frame: the engine's folders from fsgame.ltx, the
// window position, the built-in pictures, the per-user folders and user.ltx,
// and the mods' recovery by the launcher that manages the game folder.

// Returns false after showing a message box when start-up cannot go on
// (fsgame.ltx unreadable, a folder that cannot be created, user.ltx that
// cannot be written); the shell then ends with exit code 1.
bool FirstFrameInit();
