#pragma once
// Checking an installed mod's files from the installed view: the row's
// "check files" button, the answer under the row of the mod it checked, and
// the download that repairs what the check found missing or changed.
#include <cstddef>
#include <string>
#include <vector>

struct InstalledMod;

// A repair asked for: the entries to download again once the catalogue's
// list is here, and the kept archives the check found no longer matching
// (removed just before their entry's download, never reused).
struct ModRepairState {
    std::string folder;  // the checked mod the repair was asked for
    std::vector<std::string> entries;
    std::vector<std::string> drop_archives;
    bool not_listed = false;  // the catalogue lists none of the entries
};
extern ModRepairState mod_repair;

// The check button's work: a check of the folder's files on a worker (see
// StartModCheck); a repair's last answer goes. False when a job runs.
bool CheckInstalledMod(const std::string& name);

// The repair would change a folder the running game uses (one of the mod's
// folders is in the engine's mod folder while the game runs).
bool RepairWaitsForGame();

// The "download again" button's work, for the mod the last check found not
// as installed: each of its entries is downloaded again through the
// catalogue entry's normal download (loading the catalogue first when none
// is here), and the catalogue view shows its progress. Refused (false) with
// nothing to repair, while another launcher manages the mods, while the
// game uses the mod's folders, and while a repair waits for the list.
bool RepairCheckedMod();

// Each frame: a repair waiting for the catalogue's list starts once the list
// is in place (or says the catalogue does not list the mod).
void ContinueModRepair();

// On the row of installed_mods[index]: the check button (when `may_check`),
// or "checking" while its check runs.
void DrawModCheckButton(size_t index, bool may_check);

// Under the row of `mod`: the last check's answer when it checked it.
void DrawModCheckResult(const InstalledMod& mod);
