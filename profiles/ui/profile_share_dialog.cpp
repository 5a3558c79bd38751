/*
 * Runs the modal that shares a profile as a code and imports a pasted one. For an export,
 * OpenProfileExport resets the state and runs ExportProfile and ReadProfile on a worker. The
 * result is applied only if no later opening or session start happened, which
 * profile_share_dialog_opened tracks. For an import, the field's text lives in input. Replan reads
 * and plans it again only when the text or the catalogue generation changed, so the draw and the
 * entry points used by tests share one cached plan. ImportPastedProfile hands that plan to
 * StartProfileImport; from then on the dialog shows profile_import's results per mod instead of
 * the plan. The mode field decides what is drawn.
 */
#include "profiles/ui/profile_share_dialog.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/tasks.h"
#include "mods/catalogue.h"
#include "mods/game_folder_lock.h"
#include "mods/ui/catalogue_view.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/on_screen_keyboard.h"
#include "ui/scale.h"
#include "ui/style.h"
#include "ui/window.h"

#include <imgui.h>

#include <vector>

ProfileShareDialogState profile_share_dialog;

namespace {

// The field's text and what was read and planned from it.
struct ImportInput {
    // The longest allowed code fits together with its terminating zero. The whole vector's size is
    // handed to InputTextWithHint.
    std::vector<char> text = std::vector<char>(kMaxProfileCodeBytes + 1, '\0');
    // planned_text and planned_generation are the key of the cached plan. planned stays false
    // until the first Replan, so the first call always plans, even for an empty field.
    std::string planned_text;
    unsigned long planned_generation = 0;
    bool planned = false;
    SharedRead read;
    ImportPlan plan;
    // Set only when the read yields a profile, from UniqueProfileName of the shared name.
    std::string profile_name;  // what the new profile would be named (the profiles are read once per plan)
};
// This is shared by the draw and the entry points. OpenProfileImport and a session's start replace
// it whole.
ImportInput input;
// Counts the dialog's openings: an export's result for an earlier one is dropped.
unsigned profile_share_dialog_opened = 0;

// Counting the session's start as an opening drops an export still running from before.
const Session::Part part("profiles/ui/profile_share_dialog", Session::Stage::State, [] {
    ++profile_share_dialog_opened;
    profile_share_dialog = ProfileShareDialogState{};
    input = ImportInput{};
});

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

const char* kPopupId = "##profile_share";

// The text is read up to its first zero byte. The plan is kept when the text and the catalogue
// generation are both the same as last time.
void Replan() {
    const std::string now(input.text.data());
    if (input.planned && now == input.planned_text && input.planned_generation == DownloadManager::catalogue_generation)
        return;
    input.planned = true;
    input.planned_text = now;
    input.planned_generation = DownloadManager::catalogue_generation;
    input.read = ReadSharedProfile(now);
    // Without a readable profile, the plan is an empty ImportPlan and the name is empty.
    input.plan = input.read.profile
                     ? PlanImport(*input.read.profile, DownloadManager::catalogue, launcher_settings.mods_ini_link)
                     : ImportPlan{};
    input.profile_name = input.read.profile ? UniqueProfileName(input.plan.shared.name) : std::string();
}

// For example, a download at catalogue version 1.2 reads as the state's text followed by " v1.2".
// For another version, the installed version comes first and the version the code names follows in
// parentheses.
std::string StateText(const PlanLine& line) {
    switch (line.state) {
    case PlanState::download:
        return Text("ui_launcher_share_state_download") + " v" + line.catalogue_version;
    case PlanState::installed: return Text("ui_launcher_share_state_installed") + " v" + line.installed_version;
    case PlanState::other_version:
        return Text("ui_launcher_share_state_other") + " v" + line.installed_version + " (" +
               Text("ui_launcher_share_state_named") + " v" + line.mod.version + ")";
    case PlanState::unknown: return Text("ui_launcher_share_state_unknown");
    }
    // Reached only for a value outside the enum.
    return {};
}

// already_there and skipped reuse the plan's "installed" and "unknown" texts. failed appends the
// reason's text after a space.
std::string ResultText(const ImportLine& line) {
    switch (line.result) {
    case ImportResult::waiting: return Text("ui_launcher_share_result_waiting");
    case ImportResult::downloading: return Text("ui_launcher_share_result_downloading");
    case ImportResult::installed: return Text("ui_launcher_share_result_installed");
    case ImportResult::already_there: return Text("ui_launcher_share_state_installed");
    case ImportResult::kept_other: return Text("ui_launcher_share_result_kept");
    case ImportResult::skipped: return Text("ui_launcher_share_state_unknown");
    case ImportResult::failed: return Text("ui_launcher_share_result_failed") + " " + ToUtf8(ReasonText(line.failure));
    }
    return {};
}

bool Button(const char* key, const char* probe, float width, float height = 34) {
    // The "##" plus probe part is hidden by ImGui but makes the id, so two buttons with the same
    // caption stay separate items.
    const std::string caption = Text(key) + "##" + probe;
    const bool pressed = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), Px(ImVec2(width, height))));
    if (ProbeActive()) ProbeControl(probe, caption);
    return pressed;
}

// One line of the list: the mod's name, then its state or result.
void DrawLine(const std::string& id, const std::string& name, const std::string& state, bool warn) {
    // The name sits at the left and the state starts at Px(260). warn colours only the state.
    ImGui::TextUnformatted(name.c_str());
    ImGui::SameLine(Px(260));
    if (warn) ImGui::PushStyleColor(ImGuiCol_Text, kRefusedColour);
    ImGui::TextWrapped("%s", state.c_str());
    if (warn) ImGui::PopStyleColor();
    if (ProbeActive()) ProbeItem("share.line:" + id, state);
}

void DrawExport() {
    const ProfileExport& made = profile_share_dialog.exported;
    ImGui::TextUnformatted((Text("ui_launcher_share_export_title") + " " + profile_share_dialog.exported_name).c_str());
    ImGui::Separator();
    if (profile_share_dialog.exporting) {
        DrawSpinner(Px(8), ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        KeepAnimating();
        return;
    }
    // Only an error without a code ends the drawing here. An error with a code, such as a file
    // that was not written, still shows the code, and the file line then shows the error instead
    // of the path.
    if (made.error != ShareError::none && made.code.empty()) {
        ImGui::TextWrapped("%s", Text(ShareErrorKey(made.error)).c_str());
        return;
    }
    ImGui::TextUnformatted(Text("ui_launcher_share_code").c_str());
    // Read-only but selectable, so a part can be copied by hand too.
    std::string code = made.code;
    ImGui::InputTextMultiline("##share_code", code.data(), code.size() + 1, Px(ImVec2(620, 90)),
                              ImGuiInputTextFlags_ReadOnly);
    if (ProbeActive()) ProbeItem("share.code", made.code);
    if (Button("ui_launcher_share_copy", "share.copy", 160)) CopyProfileCode();
    // The count of mods left out of the code is shown only when it is above zero.
    if (made.left_out > 0) {
        const std::string note = Text("ui_launcher_share_left_out") + " " + std::to_string(made.left_out);
        ImGui::TextWrapped("%s", note.c_str());
        if (ProbeActive()) ProbeItem("share.left_out", note);
    }
    const bool written = made.error == ShareError::none;
    const std::string file = written ? Text("ui_launcher_share_file") + " " + made.file_path
                                     : Text(ShareErrorKey(made.error));
    ImGui::TextWrapped("%s", file.c_str());
    if (ProbeActive()) ProbeItem("share.file", written ? made.file_path : file);
}

void DrawPlan() {
    const ImportPlan& plan = input.plan;
    ImGui::TextUnformatted((Text("ui_launcher_share_new_profile") + " " + input.profile_name).c_str());
    // The warning names the catalogue the code was made with.
    if (plan.other_catalogue) {
        const std::string warning = Text("ui_launcher_share_other_catalogue") + " " + plan.shared.catalogue;
        ImGui::PushStyleColor(ImGuiCol_Text, kRefusedColour);
        ImGui::TextWrapped("%s", warning.c_str());
        ImGui::PopStyleColor();
        if (ProbeActive()) ProbeItem("share.other_catalogue", plan.shared.catalogue);
    }
    ImGui::BeginChild("##share_plan", Px(ImVec2(620, 200)), true, ImGuiWindowFlags_NavFlattened);
    for (const PlanLine& line : plan.lines)
        DrawLine(line.mod.id, ToUtf8(line.name), StateText(line), line.state == PlanState::unknown);
    ImGui::EndChild();
}

void DrawResults() {
    // When the profile was not made, only the error is shown.
    if (profile_import.not_made) {
        const std::string error = Text("ui_launcher_share_error_not_made");
        ImGui::TextWrapped("%s", error.c_str());
        if (ProbeActive()) ProbeItem("share.error", error);
        return;
    }
    ImGui::TextUnformatted((Text("ui_launcher_share_new_profile") + " " + profile_import.profile_name).c_str());
    ImGui::BeginChild("##share_results", Px(ImVec2(620, 200)), true, ImGuiWindowFlags_NavFlattened);
    for (const ImportLine& line : profile_import.lines)
        DrawLine(line.id, ToUtf8(line.name), ResultText(line),
                 line.result == ImportResult::failed || line.result == ImportResult::skipped);
    ImGui::EndChild();
    // Until the import finishes, KeepAnimating is called each frame, as with the export's spinner.
    if (profile_import.finished) {
        ImGui::TextWrapped("%s", Text("ui_launcher_share_done").c_str());
        if (ProbeActive()) ProbeItem("share.done", profile_import.profile_name);
    } else {
        KeepAnimating();
    }
}

void DrawImport() {
    ImGui::TextUnformatted(Text("ui_launcher_share_import_title").c_str());
    ImGui::Separator();
    // Once an import has started, only its results are shown; the field and the plan are gone.
    if (profile_share_dialog.import_started) {
        DrawResults();
        return;
    }
    ImGui::SetNextItemWidth(Px(620));
    ImGui::InputTextWithHint("##share_input", Text("ui_launcher_share_import_hint").c_str(), input.text.data(),
                             input.text.size());
    NavTextField();
    AskForKeyboardWhenFocused();
    if (ProbeActive()) ProbeItem("share.input", input.text.data());
    // Replanning after the field lets the plan follow this frame's edit.
    Replan();
    if (DownloadManager::CatalogueListPending()) {
        ImGui::TextUnformatted(Text("ui_launcher_share_loading").c_str());
        if (ProbeActive()) ProbeItem("share.loading");
    }
    // An empty field is not reported as an error.
    if (input.read.error != ShareError::none && input.read.error != ShareError::empty) {
        const std::string error = Text(ShareErrorKey(input.read.error));
        ImGui::PushStyleColor(ImGuiCol_Text, kRefusedColour);
        ImGui::TextWrapped("%s", error.c_str());
        ImGui::PopStyleColor();
        if (ProbeActive()) ProbeItem("share.error", error);
    }
    if (input.read.profile) DrawPlan();
    // Import waits for a readable profile, for no other import running and for the catalogue's
    // list.
    ImGui::BeginDisabled(!input.read.profile || profile_import.running || DownloadManager::CatalogueListPending());
    const bool import = Button("ui_launcher_share_import", "share.import", 180);
    ImGui::EndDisabled();
    if (import) ImportPastedProfile();
}

}  // namespace

void OpenProfileExport(const std::string& profile_key) {
    profile_share_dialog = ProfileShareDialogState{};
    profile_share_dialog.mode = ProfileShareDialogState::Mode::exporting;
    profile_share_dialog.exporting = true;
    // The number of this opening is captured, so the completion can check that it still belongs to
    // the dialog now shown.
    const unsigned opened = ++profile_share_dialog_opened;
    // The profile is read and its file written on a worker.
    const bool started = Tasks::Run(
        [profile_key, catalogue = launcher_settings.mods_ini_link] {
            std::pair<ProfileExport, std::string> made{ExportProfile(profile_key, catalogue), {}};
            // The name stays empty when the profile cannot be read again.
            if (const std::optional<Profile> profile = ReadProfile(profile_key)) made.second = profile->name;
            return made;
        },
        [opened](std::pair<ProfileExport, std::string> made) {
            if (opened != profile_share_dialog_opened) return;
            profile_share_dialog.exported = std::move(made.first);
            profile_share_dialog.exported_name = std::move(made.second);
            profile_share_dialog.exporting = false;
        });
    // When the task cannot be run, the spinner stops and the cannot_write error is shown instead.
    if (!started) {
        profile_share_dialog.exporting = false;
        profile_share_dialog.exported.error = ShareError::cannot_write;
    }
}

void OpenProfileImport() {
    // This opening also makes a pending export's result be dropped.
    ++profile_share_dialog_opened;
    profile_share_dialog = ProfileShareDialogState{};
    profile_share_dialog.mode = ProfileShareDialogState::Mode::importing;
    // An import still running shows its results again.
    profile_share_dialog.import_started = profile_import.running;
    input = ImportInput{};
    // The plan needs the catalogue: loaded now when no list is there yet.
    if (DownloadManager::catalogue.empty() && !launcher_settings.mods_ini_link.empty())
        DownloadManager::StartCatalogueLoad();
}

void SetProfileImportText(const std::string& text) {
    // The text is cut to the field's size less one byte. The zero fill first leaves no tail of a
    // longer earlier text and provides the terminator, which copy does not write.
    const size_t n = std::min(text.size(), input.text.size() - 1);
    std::fill(input.text.begin(), input.text.end(), '\0');
    text.copy(input.text.data(), n);
}

const SharedRead& ProfileImportRead() {
    Replan();
    return input.read;
}

const ImportPlan& ProfileImportPlan() {
    Replan();
    return input.plan;
}

bool ImportPastedProfile() {
    Replan();
    // This returns false when the field holds no readable profile or StartProfileImport refuses
    // the plan. import_started is then left as it was.
    if (!input.read.profile || !StartProfileImport(input.plan)) return false;
    profile_share_dialog.import_started = true;
    return true;
}

void CopyProfileCode() { ImGui::SetClipboardText(profile_share_dialog.exported.code.c_str()); }

void CloseProfileShareDialog() { profile_share_dialog.mode = ProfileShareDialogState::Mode::closed; }

// The popup is opened only when it is not already open. NoOpenOverExistingPopup makes it wait
// while another popup is open.
void DrawProfileShareDialog() {
    if (profile_share_dialog.mode == ProfileShareDialogState::Mode::closed) return;
    if (!ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(kPopupId, ImGuiPopupFlags_NoOpenOverExistingPopup);
    // One size for every state, so nothing jumps as the plan or the code arrives.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove;
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(Px(ImVec2(660, 480)), ImGuiCond_Always);
    // BeginPopupModal returns false while the popup is not showing; nothing is drawn then.
    if (!ImGui::BeginPopupModal(kPopupId, nullptr, flags)) return;
    if (profile_share_dialog.mode == ProfileShareDialogState::Mode::exporting) DrawExport();
    else DrawImport();
    ImGui::Separator();
    const bool close = Button("ui_launcher_share_close", "share.close", 160);
    ImGui::SetItemDefaultFocus();  // nothing is lost by closing (an import goes on)
    if (close || TakeNavBack()) CloseProfileShareDialog();
    // When the mode was set to closed this frame, the popup is closed at once.
    if (profile_share_dialog.mode == ProfileShareDialogState::Mode::closed) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void DrawProfileShareButtons() {
    const bool exported = Button("ui_launcher_share_export_profile", "share.export_profile", 90, 30);
    ImGui::SameLine();
    // A launcher that does not manage this folder's mods downloads none.
    ImGui::BeginDisabled(ModsManagedElsewhere());
    const bool import = Button("ui_launcher_share_import_profile", "share.import_profile", 90, 30);
    ImGui::EndDisabled();
    // The active profile as it is recorded at the click.
    if (exported) OpenProfileExport(ActiveProfileKey());
    if (import) OpenProfileImport();
}
