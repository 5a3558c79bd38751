#pragma once
// What unfinished downloads keep on disk for a later resume, below
// LauncherFiles/ModsManager/downloads/ (a folder per catalogue entry): how
// much, and clearing it. A folder whose download runs (its .lock is held) is
// neither counted nor cleared.
#include <string>
#include <vector>

// Where an entry's download goes: a folder of its own per entry (below
// LauncherFiles/ModsManager/downloads/), so two entries whose links end in
// the same file name never share a file. Names too long for the disk are
// shortened (the same way on every run).
std::string DownloadFolderFor(const std::string& id);

// Bytes kept by downloads that do not run now. Any thread; walks the folders.
long long KeptDownloadBytes();

// Removes the folders of every download that does not run now; the bytes
// freed. Any thread.
long long ClearKeptDownloads();

// Removes the folders of these entries (an entry installed or uninstalled).
void ClearKeptDownloadsOf(const std::vector<std::string>& ids);

// A download ended (or the folders changed otherwise): the figure the mods
// manager shows is measured again. Any thread.
void KeptDownloadsChanged();

// Frame thread: the last figure measured (0 while none is known), measuring
// again on a worker when something changed since.
long long KeptDownloadBytesForScreen();

// Frame thread: clears on a worker, then measures again.
void StartClearingKeptDownloads();
