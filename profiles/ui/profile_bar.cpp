/*
 * Draws the mods manager's profile bar and runs its three small dialogs from one shared state,
 * profile_bar. The drop-down, the buttons and the dialogs read profile_jobs (its profiles,
 * active_key, changed_mods and pending conflicts) and pass every change on to the profile jobs: a
 * choice in the drop-down calls StartProfileSwitch, and a dialog's OK calls ConfirmProfileDialog,
 * which starts the create, rename or delete job. OpenProfileDialog resets the state and sets which
 * dialog DrawProfileBar draws. The popup stays open while profile_bar.dialog is not none, so a
 * reset from Confirm or Cancel closes it in the same frame.
 */
#include "profiles/ui/profile_bar.h"

#include "config/localisation.h"
#include "mods/mod_jobs.h"
#include "mods/ui/conflict_dialog.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "profiles/profile_edit.h"
#include "profiles/profile_jobs.h"
#include "profiles/ui/profile_share_dialog.h"
#include "ui/navigation.h"
#include "ui/on_screen_keyboard.h"
#include "ui/question.h"
#include "ui/scale.h"
#include "ui/style.h"

#include <imgui.h>

#include <vector>

ProfileBarState profile_bar;

namespace {

// The key's text from the language files, converted with ToUtf8 for ImGui.
std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

// Texts from the language files and the player's names: never a format.
void PlainText(const std::string& text) { ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size()); }

// The text is passed through "%s", so a percent sign in a translation is shown as it is. The probe
// records the text under the given probe name.
void RefusedText(const std::string& text, const char* probe) {
    ImGui::PushStyleColor(ImGuiCol_Text, kRefusedColour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
    if (ProbeActive()) ProbeItem(probe, text);
}

// The button is sized by FitCaption from a 90 by 30 base scaled with Px.
bool BarButton(const char* key, const char* probe) {
    const std::string caption = Text(key);
    const bool pressed = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), Px(ImVec2(90, 30))));
    if (ProbeActive()) ProbeControl(probe, caption);
    return pressed;
}

// The drop-down: the active profile shown, another one chosen switches.
void ProfileCombo(bool read_only) {
    // This is null while no active profile is on screen; the preview is then empty and the combo
    // is disabled.
    const Profile* active = ActiveProfileOnScreen();
    const std::string preview = active ? active->name : std::string();
    ImGui::AlignTextToFramePadding();
    PlainText(Text("ui_launcher_profile"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(Px(300));
    // Like the boxes, it waits while a mod job runs.
    ImGui::BeginDisabled(read_only || !active || !mod_jobs.busy_mod.empty());
    const bool open = ImGui::BeginCombo("##profile", preview.c_str());
    if (ProbeActive()) ProbeRect("profile.combo", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), preview);
    // The choice is only acted on after the loop and the combo have ended, so StartProfileSwitch
    // never runs while profile_jobs.profiles is being walked.
    std::string chosen;
    if (open) {
        for (const Profile& p : profile_jobs.profiles) {
            // The id comes from the key, so two profiles with the same name are still separate
            // items.
            ImGui::PushID(p.key.c_str());
            // The active profile is shown as selected; picking it again still passes its key on.
            if (ImGui::Selectable(p.name.c_str(), p.key == profile_jobs.active_key)) chosen = p.key;
            if (ProbeActive()) ProbeItem("profile:" + p.name, p.name);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (!chosen.empty()) StartProfileSwitch(chosen);
}

// The name field of the new and rename dialogs.
void NameField() {
    // The buffer is the current name plus 128 zero bytes, so the player can type on. For example,
    // "abc" gives 131 bytes, which is room for 130 bytes of text and the terminator.
    std::vector<char> buffer(profile_bar.name.size() + 128, '\0');
    std::copy(profile_bar.name.begin(), profile_bar.name.end(), buffer.begin());
    ImGui::SetNextItemWidth(Px(360));
    if (ImGui::InputText("##profile_name", buffer.data(), buffer.size())) {
        // The name is copied back only on an edit. Typing clears refused, so the refusal note
        // stays hidden until the next OK.
        profile_bar.name = buffer.data();
        profile_bar.refused = false;
    }
    NavTextField();
    AskForKeyboardWhenFocused();
    if (ProbeActive()) ProbeItem("profile.dialog.name", profile_bar.name);
}

void CreateBody() {
    PlainText(Text("ui_launcher_profile_name"));
    NameField();
    // Both radio buttons work on copy_active: the first sets it to true, the second to false.
    if (ImGui::RadioButton(Text("ui_launcher_profile_copy").c_str(), profile_bar.copy_active))
        profile_bar.copy_active = true;
    if (ProbeActive()) ProbeItem("profile.dialog.copy", profile_bar.copy_active ? "on" : "off");
    if (ImGui::RadioButton(Text("ui_launcher_profile_empty").c_str(), !profile_bar.copy_active))
        profile_bar.copy_active = false;
    if (ProbeActive()) ProbeItem("profile.dialog.empty", profile_bar.copy_active ? "off" : "on");
    if (profile_bar.refused) RefusedText(Text("ui_launcher_profile_name_refused"), "profile.dialog.refused");
}

void RenameBody() {
    PlainText(Text("ui_launcher_profile_name"));
    NameField();
    if (profile_bar.refused) RefusedText(Text("ui_launcher_profile_name_refused"), "profile.dialog.refused");
}

void RemoveBody() {
    PlainText(Text("ui_launcher_profile_delete_question"));
    for (const Profile& p : profile_jobs.profiles) {
        ImGui::PushID(p.key.c_str());
        if (ImGui::RadioButton(p.name.c_str(), profile_bar.remove_key == p.key)) profile_bar.remove_key = p.key;
        if (ProbeActive()) ProbeItem("profile.dialog.pick:" + p.name, profile_bar.remove_key == p.key ? "on" : "off");
        ImGui::PopID();
    }
    // The active profile cannot be deleted. The note is shown here, and DrawDialog disables OK for
    // the same case.
    if (profile_bar.remove_key == profile_jobs.active_key)
        RefusedText(Text("ui_launcher_profile_active_kept"), "profile.dialog.refused");
}

void DrawDialog() {
    if (!BeginQuestion("##profile_dialog")) return;
    const ProfileDialog dialog = profile_bar.dialog;
    // OK's caption defaults to "create" and is replaced for rename and delete.
    const char* ok_key = "ui_launcher_profile_create";
    if (dialog == ProfileDialog::create) CreateBody();
    if (dialog == ProfileDialog::rename) RenameBody(), ok_key = "ui_launcher_profile_rename";
    if (dialog == ProfileDialog::remove) RemoveBody(), ok_key = "ui_launcher_profile_delete";
    // OK is refused only when delete has the active profile picked.
    const bool allowed = dialog != ProfileDialog::remove || profile_bar.remove_key != profile_jobs.active_key;
    const QuestionAnswer answer =
        QuestionButtons(Text(ok_key), "profile.dialog.ok", "profile.dialog.cancel", allowed);
    if (answer == QuestionAnswer::yes) ConfirmProfileDialog();
    if (answer == QuestionAnswer::no) CancelProfileDialog();
    // Confirm or Cancel may have reset profile_bar above. When it is back at none, the popup is
    // closed in this frame.
    if (profile_bar.dialog == ProfileDialog::none) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

void OpenProfileDialog(ProfileDialog dialog) {
    // The dialogs do not open while a mod job runs (busy_mod not empty).
    if (!mod_jobs.busy_mod.empty()) return;
    // The reset drops any earlier name, refusal and pick. Rename then starts from the active
    // profile's name.
    profile_bar = ProfileBarState{};
    profile_bar.dialog = dialog;
    const Profile* active = ActiveProfileOnScreen();
    if (dialog == ProfileDialog::rename && active) profile_bar.name = active->name;
    if (dialog == ProfileDialog::remove) {
        // The first one that may go; the active one when it is alone.
        profile_bar.remove_key = profile_jobs.active_key;
        for (const Profile& p : profile_jobs.profiles)
            if (p.key != profile_jobs.active_key) {
                profile_bar.remove_key = p.key;
                break;
            }
    }
}

// When the job does not start, refused is set and every field is kept, so the dialog stays open as
// it was.
void ConfirmProfileDialog() {
    bool started = false;
    switch (profile_bar.dialog) {
        case ProfileDialog::create: started = StartCreateProfile(profile_bar.name, profile_bar.copy_active); break;
        case ProfileDialog::rename: started = StartRenameActiveProfile(profile_bar.name); break;
        case ProfileDialog::remove: started = StartDeleteProfile(profile_bar.remove_key); break;
        case ProfileDialog::none: return;
    }
    if (started) profile_bar = ProfileBarState{};
    else profile_bar.refused = true;
}

void CancelProfileDialog() { profile_bar = ProfileBarState{}; }

void DrawProfileBar(bool read_only) {
    ProfileCombo(read_only);
    // New, rename and delete are also disabled while no active profile is on screen. The share
    // buttons are drawn outside this block and follow their own rules.
    ImGui::BeginDisabled(read_only || !mod_jobs.busy_mod.empty() || !ActiveProfileOnScreen());
    if (BarButton("ui_launcher_profile_new", "profile.new")) OpenProfileDialog(ProfileDialog::create);
    ImGui::SameLine();
    if (BarButton("ui_launcher_profile_rename", "profile.rename")) OpenProfileDialog(ProfileDialog::rename);
    ImGui::SameLine();
    if (BarButton("ui_launcher_profile_delete", "profile.delete")) OpenProfileDialog(ProfileDialog::remove);
    ImGui::EndDisabled();
    ImGui::SameLine();
    DrawProfileShareButtons();
    // The changed folders are joined with ", ": "a" and "b" give "a, b", shown after the note's
    // text.
    if (!profile_jobs.changed_mods.empty()) {
        std::string names;
        for (const std::string& folder : profile_jobs.changed_mods) names += (names.empty() ? "" : ", ") + folder;
        ImGui::PushFont(SmallFont);
        RefusedText(Text("ui_launcher_profile_changed") + " " + names, "profile.changed");
        ImGui::PopFont();
    }
    if (profile_bar.dialog != ProfileDialog::none) DrawDialog();
}

void DrawProfileConflictDialog() {
    std::string name;
    // The pending profile's name is looked up by key; it stays empty when no profile matches.
    for (const Profile& p : profile_jobs.profiles)
        if (p.key == profile_jobs.pending_key) name = p.name;
    const std::string heading = Text("ui_launcher_profile_conflict") + " '" + name + "':";
    // A none answer means the player has not answered this frame, so the question simply stays.
    switch (DrawConflictQuestion(heading, profile_jobs.pending_conflicts, profile_jobs.switch_pending)) {
        case ConflictAnswer::force: ForcePendingSwitch(); break;
        case ConflictAnswer::cancel: CancelPendingSwitch(); break;
        case ConflictAnswer::none: break;
    }
}

void DrawActiveProfileLine() {
    const Profile* active = ActiveProfileOnScreen();
    // Nothing is drawn with fewer than two profiles or without an active one.
    if (profile_jobs.profiles.size() < 2 || !active) return;
    const std::string line = Text("ui_launcher_profile_line") + " " + active->name;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    PlainText(line);
    if (ProbeActive()) ProbeItem("main.profile", line);
}

namespace {

// A session starts with no dialog open.
const Session::Part part("profiles/ui/profile_bar", Session::Stage::State, [] { profile_bar = ProfileBarState{}; });

}  // namespace
