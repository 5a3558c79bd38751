#include "mods/ui/mods_manager_screen.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "mods/catalogue.h"
#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/kept_downloads.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/mod_check_view.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "profiles/ui/profile_bar.h"
#include "ui/question.h"
#include "ui/navigation.h"
#include "ui/style.h"
#include "ui/scale.h"

#include <imgui.h>

#include <filesystem>

namespace fs = std::filesystem;

ModsManagerState mods_manager;

namespace {

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

bool InAddons(const InstalledMod& mod) { return mod.path.parent_path() == fs::path(kAvailableAddonsDir); }

}  // namespace

void RequestUninstall(const std::string& name) {
    if (mod_jobs.busy_mod.empty()) mods_manager.confirm_uninstall = name;
}

void CancelUninstall() { mods_manager.confirm_uninstall.clear(); }

void ConfirmUninstall() {
    const std::string name = mods_manager.confirm_uninstall;
    mods_manager.confirm_uninstall.clear();
    StartUninstall(name);
}

namespace {

void DrawUninstallConfirmation() {
    if (!BeginQuestion("##uninstall_confirm")) return;
    ImGui::TextWrapped("%s '%s'", Text("ui_launcher_mods_uninstall_confirm").c_str(),
                       ToUtf8(mods_manager.confirm_uninstall).c_str());
    if (ProbeActive()) ProbeItem("installed.uninstall_question", mods_manager.confirm_uninstall);
    const QuestionAnswer answer =
        QuestionButtons(Text("ui_launcher_mods_uninstall"), "installed.uninstall_yes", "installed.uninstall_no");
    if (answer == QuestionAnswer::yes) ConfirmUninstall();
    if (answer == QuestionAnswer::no) CancelUninstall();
    if (answer != QuestionAnswer::none) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

bool NameBesideBox(const std::string& name) { return name.find("##") != std::string::npos; }

}  // namespace

std::string ModCheckboxLabel(size_t index) {
    const std::string& name = installed_mods[index].name;
    // ImGui reads "##" in a label as the start of its id ("A###x" and "B###x"
    // would share one box, the second dead): such a name is drawn beside a
    // box of its own (see NameBesideBox).
    if (NameBesideBox(name)) return "##mod" + std::to_string(index);
    std::string label = ToUtf8(name);
    for (size_t i = 0; i < index; ++i) {
        if (installed_mods[i].name == name) {
            label += "##" + std::to_string(index);
            break;
        }
    }
    return label;
}

namespace {

// Unfinished downloads kept for a resume: what they cost, and a way to let
// them go, small at the end of the header row (the row has no more room;
// the whole sentence shows on hover). Nothing while they keep nothing.
void DrawKeptDownloads(bool managed_elsewhere) {
    const long long kept = KeptDownloadBytesForScreen();
    if (kept <= 0) return;
    const std::string size = ToUtf8(ByteCountText(kept));
    const std::string sentence = Text("ui_launcher_kept_downloads") + " " + size;
    ImGui::SameLine();
    ImGui::PushFont(SmallFont);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(size.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sentence.c_str());
    if (ProbeActive()) ProbeItem("mods.kept_downloads", sentence);
    ImGui::SameLine();
    ImGui::BeginDisabled(managed_elsewhere);
    const std::string clear_caption = Text("ui_launcher_clear_kept_downloads") + "##clear_kept";
    const bool clear = ImGui::SmallButton(clear_caption.c_str());
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", sentence.c_str());
    if (ProbeActive()) ProbeControl("mods.clear_kept_downloads", clear_caption);
    ImGui::PopFont();
    if (clear) StartClearingKeptDownloads();
}

// The "download mods" button, the heading and the kept downloads.
void DrawHeaderRow(bool managed_elsewhere) {
    if (launcher_settings.enable_download_manager) {
        // As wide as its caption needs where 150 pixels are too few.
        const std::string caption = ToUtf8(LookupText("ui_launcher_download_mods"));
        const bool pressed = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), Px(ImVec2(150, 30))));
        if (ProbeActive()) ProbeControl("download_mods", caption);
        if (pressed) {
            // Refused while a load runs: that load's list is still to come.
            DownloadManager::StartCatalogueLoad();
            catalogue_view.shown = true;
        }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(ToUtf8(LookupText("ui_launcher_installed_mods")).c_str());
    DrawKeptDownloads(managed_elsewhere);
}

// One installed mod's row: its box, and the spinner of its running job or
// its uninstall and check buttons; under it the answer of its check.
void DrawInstalledRow(size_t i, bool busy, bool may_uninstall) {
    const InstalledMod& mod = installed_mods[i];
    bool enabled = mod.enabled;
    ImGui::BeginDisabled(busy);
    const bool changed = ImGui::Checkbox(ModCheckboxLabel(i).c_str(), &enabled);
    ImGui::EndDisabled();
    if (ProbeActive()) ProbeItem("installed:" + mod.name, enabled ? "on" : "off");
    if (NameBesideBox(mod.name)) {
        ImGui::SameLine();
        ImGui::TextUnformatted(ToUtf8(mod.name).c_str());
    }
    bool uninstall = false;
    if (!mod_jobs.busy_mod.empty() && mod.name == mod_jobs.busy_mod) {
        ImGui::SameLine();
        DrawSpinner(Px(6), ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        if (ProbeActive()) ProbeItem("installed.busy:" + mod.name);
    } else if (may_uninstall && !mod.enabled && InAddons(mod)) {
        ImGui::SameLine();
        const std::string caption = Text("ui_launcher_mods_uninstall") + "##uninstall" + std::to_string(i);
        uninstall = ImGui::SmallButton(caption.c_str());
        if (ProbeActive()) ProbeControl("installed.uninstall:" + mod.name, caption);
    }
    // Reading the files changes nothing: also while the game runs.
    DrawModCheckButton(i, may_uninstall);
    DrawModCheckResult(mod);
    if (uninstall) RequestUninstall(mod.name);
    if (changed) SetModEnabled(installed_mods[i], enabled);
}

}  // namespace

void DrawModsManager() {
    // A second launcher in the game folder shows the mods but changes none
    // until the first one ends; the list's first line says why. While the
    // game runs the engine uses its mod folder: nothing moves in or out of
    // it until it ends (downloads and uninstalls of disabled mods go on).
    const bool managed_elsewhere = ModsManagedElsewhere();
    const bool read_only = managed_elsewhere || GameRunning();
    ContinueModRepair();
    DrawHeaderRow(managed_elsewhere);
    if (catalogue_view.shown) {
        DrawCatalogue();
        return;
    }

    // The profile bar takes its height from the list, whose bottom stays.
    const float bar_top = ImGui::GetCursorPosY();
    DrawProfileBar(read_only);
    const float list_height = Px(540) - (ImGui::GetCursorPosY() - bar_top);
    ImGui::BeginChild(ToUtf8(LookupText("ui_launcher_mods_manager")).c_str(), ImVec2(0.0f, list_height), true,
                      ImGuiWindowFlags_NavFlattened);
    if (read_only) {
        const std::string reason =
            Text(managed_elsewhere ? "ui_launcher_mods_managed_elsewhere" : "ui_launcher_game_running_refused");
        ImGui::PushStyleColor(ImGuiCol_Text, kRefusedColour);
        ImGui::TextWrapped("%s", reason.c_str());
        ImGui::PopStyleColor();
        if (ProbeActive()) ProbeItem("mods.read_only", reason);
    }
    // Indexed: a box's action may not add or remove records, but a
    // reference into the list must not outlive a change of it either.
    // While a check, move or removal runs every box waits for it.
    const bool busy = !mod_jobs.busy_mod.empty() || read_only;
    const bool may_uninstall = mod_jobs.busy_mod.empty() && !managed_elsewhere;
    for (size_t i = 0; i < installed_mods.size(); ++i) DrawInstalledRow(i, busy, may_uninstall);
    ImGui::EndChild();
    if (!mods_manager.confirm_uninstall.empty()) DrawUninstallConfirmation();
}

namespace {

// A session starts with no uninstall waiting for the player's yes.
const Session::Part part("mods/ui/mods_manager_screen", Session::Stage::State, [] {
    mods_manager = ModsManagerState{};
});

}  // namespace
