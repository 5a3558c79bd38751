#pragma once
// The dialog that shares a profile (its code, to copy, and the file it was
// written to) and imports one (a code or a file path pasted in, the plan of
// each mod, then each mod's result as the downloads run).
#include "profiles/profile_import.h"

#include <string>

// The export of profile `key`: writes its file and opens the dialog on its
// code. The import: opens the dialog with an empty field (and starts the
// catalogue's load when no list is there yet).
void OpenProfileExport(const std::string& profile_key);
void OpenProfileImport();

// Draws the open dialog; once per frame, after the main screen.
void DrawProfileShareDialog();

// "export profile" (the active one) and "import profile", for the mods
// manager.
void DrawProfileShareButtons();

// What the dialog's controls do, for tests and the draw alike.
void SetProfileImportText(const std::string& text);
// The plan for the field's text as it stands (read again when the text or
// the catalogue changed).
const SharedRead& ProfileImportRead();
const ImportPlan& ProfileImportPlan();
// The import button: starts the import of the plan. False when the field
// holds nothing readable or an import runs.
bool ImportPastedProfile();
void CopyProfileCode();
void CloseProfileShareDialog();

struct ProfileShareDialogState {
    enum class Mode { closed, exporting, importing } mode = Mode::closed;
    bool exporting = false;  // the export's file is being written
    ProfileExport exported;
    std::string exported_name;
    bool import_started = false;  // the results are shown instead of the plan
};
extern ProfileShareDialogState profile_share_dialog;
