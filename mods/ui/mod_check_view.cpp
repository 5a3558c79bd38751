#include "mods/ui/mod_check_view.h"

#include "config/localisation.h"
#include "core/running_engine.h"
#include "mods/catalogue.h"
#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/kept_downloads.h"
#include "mods/manifest.h"
#include "mods/mod_jobs.h"
#include "mods/transfer.h"
#include "mods/ui/catalogue_view.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "ui/scale.h"
#include "ui/style.h"

#include <imgui.h>

#include <algorithm>
#include <set>

using DownloadManager::catalogue;

ModRepairState mod_repair;

namespace {

// A session starts with no repair asked for.
const Session::Part part("mods/ui/mod_check_view", Session::Stage::State, [] { mod_repair = ModRepairState{}; });

// Lines of a long answer shown at once; the rest scrolls.
constexpr int kShownLines = 6;

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

int EntryIndex(const std::string& id) {
    for (size_t k = 0; k < catalogue.size(); ++k)
        if (catalogue[k].id == id) return static_cast<int>(k);
    return -1;
}

// Starts the entry's download, its failed kept archives removed first
// (unless its job runs: then it is already fetching them again).
void DownloadAgain(int index) {
    const DownloadManager::DownloadableMod& mod = catalogue[index];
    if (!JobActive(mod.status->job.Snapshot().phase)) {
        const std::string folder = DownloadFolderFor(mod.id) + "/";
        for (const std::string& archive : mod_repair.drop_archives)
            if (StartsWith(archive, folder)) ForgetDownload(archive);
    }
    StartCatalogueDownload(index);
}

}  // namespace

bool CheckInstalledMod(const std::string& name) {
    if (!StartModCheck(name)) return false;
    mod_repair = ModRepairState{};
    return true;
}

bool RepairWaitsForGame() {
    if (!mod_jobs.last_check || !GameRunning()) return false;
    const FolderCheck& check = *mod_jobs.last_check;
    std::set<std::string> folders{check.folder};
    for (const auto* paths : {&check.files.missing, &check.files.changed})
        for (const std::string& path : *paths) folders.insert(TopFolderOf(path));
    return std::any_of(installed_mods.begin(), installed_mods.end(),
                       [&](const InstalledMod& mod) { return mod.enabled && folders.count(mod.name) > 0; });
}

bool RepairCheckedMod() {
    if (!mod_jobs.last_check || !mod_repair.entries.empty()) return false;
    const FolderCheck& check = *mod_jobs.last_check;
    if (check.entries.empty() || check.files.Whole()) return false;
    if (ModsManagedElsewhere() || RepairWaitsForGame()) return false;
    mod_repair = ModRepairState{check.folder, check.entries, check.files.archives_changed, false};
    // The list is read only when the player first opens the catalogue.
    if (catalogue.empty() && !DownloadManager::CatalogueListPending()) DownloadManager::StartCatalogueLoad();
    ContinueModRepair();
    return true;
}

void ContinueModRepair() {
    if (mod_repair.entries.empty() || DownloadManager::CatalogueListPending()) return;
    // The view sorts the list as it draws it: sorted first, the positions
    // picked here are the ones it shows.
    SortCatalogue(catalogue);
    int first = -1;
    for (const std::string& id : mod_repair.entries) {
        const int index = EntryIndex(id);
        if (index < 0) continue;
        DownloadAgain(index);
        if (first < 0) first = index;
    }
    if (first < 0) {
        mod_repair.entries.clear();
        mod_repair.not_listed = true;
        return;
    }
    // The download's progress shows as any catalogue download's does; the
    // old answer no longer says how the files are.
    mod_repair = ModRepairState{};
    mod_jobs.last_check.reset();
    catalogue_view.shown = true;
    catalogue_view.selected_mod = first;
    catalogue_view.show_details = true;
}

void DrawModCheckButton(size_t index, bool may_check) {
    const InstalledMod& mod = installed_mods[index];
    if (!mod_jobs.checking.empty() && mod_jobs.checking == mod.name) {
        ImGui::SameLine();
        const std::string text = Text("ui_launcher_mods_checking");
        ImGui::TextUnformatted(text.c_str());
        if (ProbeActive()) ProbeItem("installed.checking:" + mod.name, text);
        return;
    }
    if (!may_check) return;
    ImGui::SameLine();
    const std::string caption = Text("ui_launcher_mods_check") + "##check" + std::to_string(index);
    const bool pressed = ImGui::SmallButton(caption.c_str());
    if (ProbeActive()) ProbeControl("installed.check:" + mod.name, caption);
    if (pressed) CheckInstalledMod(mod.name);
}

namespace {

// What differs, one line each, in a list that scrolls past a few lines
// (each line a stop for the keyboard and a controller, which scroll it).
void DrawDifferences(const ModFilesCheck& files) {
    std::vector<std::string> lines;
    for (const std::string& path : files.missing) lines.push_back(Text("ui_launcher_mods_check_missing") + " " + path);
    for (const std::string& path : files.changed) lines.push_back(Text("ui_launcher_mods_check_changed") + " " + path);
    for (const std::string& path : files.archives_changed)
        lines.push_back(Text("ui_launcher_mods_check_archive") + " " + path.substr(path.find_last_of('/') + 1));
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const float height = static_cast<float>(std::min<size_t>(lines.size(), kShownLines)) * line + Px(10);
    ImGui::BeginChild("##check_list", ImVec2(0, height), true, ImGuiWindowFlags_NavFlattened);
    for (size_t n = 0; n < lines.size(); ++n) {
        ImGui::Selectable((lines[n] + "##line" + std::to_string(n)).c_str(), false);
        if (ProbeActive()) ProbeItem("installed.check_line:" + std::to_string(n), lines[n]);
    }
    ImGui::EndChild();
    if (ProbeActive()) ProbeItem("installed.check_list");  // the list's frame, in the installed view
}

// The "download again" button, refused while the game uses the mod's
// folders or another launcher manages them, or waiting for the catalogue.
void DrawRepair(const FolderCheck& check) {
    if (!mod_repair.entries.empty()) {
        ImGui::TextColored(kGreyText, "%s", Text("ui_launcher_mods_repair_waiting").c_str());
        if (ProbeActive()) ProbeItem("installed.repair_waiting:" + check.folder);
        return;
    }
    const bool waits_for_game = RepairWaitsForGame();
    const bool refused = waits_for_game || ModsManagedElsewhere();
    ImGui::BeginDisabled(refused);
    const std::string caption = Text("ui_launcher_mods_repair");
    const bool pressed = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), Px(ImVec2(160, 26))));
    ImGui::EndDisabled();
    if (ProbeActive()) ProbeControl("installed.repair:" + check.folder, caption, refused ? "disabled" : "");
    if (pressed) RepairCheckedMod();
    std::string note;
    if (waits_for_game) note = Text("ui_launcher_game_running_refused");
    else if (mod_repair.not_listed && mod_repair.folder == check.folder) note = Text("ui_launcher_mods_repair_not_listed");
    if (note.empty()) return;
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(kRefusedColour, "%s", note.c_str());
    ImGui::PopTextWrapPos();
    if (ProbeActive()) ProbeItem("installed.repair_refused:" + check.folder, note);
}

}  // namespace

void DrawModCheckResult(const InstalledMod& mod) {
    if (!mod_jobs.last_check || mod_jobs.last_check->folder != mod.name) return;
    // A folder in both places has two rows: the answer goes under the first.
    if (&mod != &*std::find_if(installed_mods.begin(), installed_mods.end(),
                               [&](const InstalledMod& m) { return m.name == mod.name; }))
        return;
    const FolderCheck& check = *mod_jobs.last_check;
    ImGui::Indent(Px(28));
    ImGui::PushFont(SmallFont);
    ImGui::PushTextWrapPos(0.0f);
    std::string text;
    if (check.entries.empty()) {
        text = Text("ui_launcher_mods_check_unrecorded");
        ImGui::TextColored(kGreyText, "%s", text.c_str());
    } else if (check.files.Whole()) {
        text = Text("ui_launcher_mods_check_whole");
        ImGui::TextColored(kDoneColour, "%s", text.c_str());
    } else {
        text = Text("ui_launcher_mods_check_differs");
        ImGui::TextColored(kFailureColour, "%s", text.c_str());
    }
    ImGui::PopTextWrapPos();
    if (ProbeActive()) ProbeItem("installed.check_result:" + mod.name, text);
    if (!check.entries.empty() && !check.files.Whole()) {
        DrawDifferences(check.files);
        DrawRepair(check);
    }
    ImGui::PopFont();
    ImGui::Unindent(Px(28));
}
