/*
 * Asks the player what to do when enabling a mod would share files with other mods, and carries
 * out the answer. DrawConflictDialog builds a heading from pending_mod and passes
 * pending_conflicts and the conflict_pending flag to DrawConflictQuestion. That function shows a
 * modal popup listing each other mod with its shared files, and returns force, cancel or none for
 * the frame. Either answer clears conflict_pending and pending_conflicts, so the popup is not
 * asked for again on later frames.
 */
#include "mods/ui/conflict_dialog.h"

#include "config/localisation.h"
#include "mods/installed_mods.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_jobs.h"
#include "mods/pending_enable.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/scale.h"

#include <imgui.h>

namespace {

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

// Drops pending_mod from the pending enables, then enables it anyway through
// ForceEnablePendingMod.
void ForceEnable() {
    RemovePendingEnables({pending_mod});
    ForceEnablePendingMod();
    conflict_pending = false;
    pending_conflicts.clear();
}

void CancelEnable() {
    RemovePendingEnables({pending_mod});
    conflict_pending = false;
    pending_conflicts.clear();
    // Only the first installed mod with a matching name is unticked; if none matches, the list
    // stays as it was.
    for (InstalledMod& mod : installed_mods) {
        if (mod.name == pending_mod) {
            mod.enabled = false;
            break;
        }
    }
}

}  // namespace

void DrawConflictDialog() {
    const std::string heading = Text("ui_launcher_mods_conflict_name") + " '" + ToUtf8(pending_mod) + "':";
    switch (DrawConflictQuestion(heading, pending_conflicts, conflict_pending)) {
        case ConflictAnswer::force: ForceEnable(); break;
        case ConflictAnswer::cancel: CancelEnable(); break;
        case ConflictAnswer::none: break;
    }
}

// The answer is none on every frame without a click or a back press, including each frame on which
// the popup is not open yet.
ConflictAnswer DrawConflictQuestion(const std::string& heading, const ConflictMap& conflicts, bool& pending) {
    // Centred on the launcher window on every frame, so it follows the window
    // and cannot be resized.
    const ImVec2 dialog_size = Px(ImVec2(580, 420));
    const ImVec2 window_pos = ImGui::GetWindowPos();
    const ImVec2 window_size = ImGui::GetWindowSize();
    // With a window 1000 wide at x = 100 and a dialog 580 wide, the dialog's left edge lands at
    // 100 + 420 / 2 = 310.
    ImGui::SetNextWindowPos(ImVec2(window_pos.x + (window_size.x - dialog_size.x) * 0.5f,
                                   window_pos.y + (window_size.y - dialog_size.y) * 0.5f),
                            ImGuiCond_Always);
    ImGui::SetNextWindowSize(dialog_size, ImGuiCond_Always);

    const std::string label = Text("ui_launcher_mods_conflict");
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove;
    // While the popup is not open, it is requested each frame that pending holds, and its contents
    // first draw on a later frame once BeginPopupModal succeeds.
    if (!ImGui::BeginPopupModal(label.c_str(), &pending, flags)) {
        // After any question already open (see DrawCloseDialog).
        if (pending) ImGui::OpenPopup(label.c_str(), ImGuiPopupFlags_NoOpenOverExistingPopup);
        return ConflictAnswer::none;
    }

    ImGui::TextWrapped("%s", heading.c_str());
    ImGui::Separator();

    if (ImGui::BeginChild("ConflictsList", ImVec2(0.0f, Px(250)), true)) {
        const std::string with = Text("ui_launcher_mods_conflict_with");
        const std::string spelled = Text("ui_launcher_mods_conflict_spelled");
        for (const auto& [mod, files] : conflicts) {
            ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.0f, 1.0f), "%s '%s':", with.c_str(), ToUtf8(mod).c_str());
            for (const SharedFile& file : files) {
                ImGui::BulletText("%s", file.path.c_str());
                // Only a file whose spelling differs gets the grey note with its other path.
                if (!file.SpellingDiffers()) continue;
                // The engine sees one file under two spellings: show the other.
                ImGui::SameLine();
                ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1.0f), "(%s %s)", spelled.c_str(), file.other_path.c_str());
                if (ProbeActive()) ProbeItem("conflict.spelling:" + file.path, file.other_path);
            }
            ImGui::Spacing();
        }
    }
    ImGui::EndChild();
    ImGui::Separator();

    ImGui::TextColored(ImVec4(1.0f, 0.0f, 0.0f, 1.0f), "%s", Text("ui_launcher_mods_conflict_warning_desc").c_str());
    ImGui::SetCursorPosX(Px(85));
    const std::string force_caption = Text("ui_launcher_mods_manager_force");
    const bool force = ImGui::Button(force_caption.c_str(), FitCaption(force_caption.c_str(), Px(ImVec2(200, 40))));
    if (ProbeActive()) ProbeControl("conflict_force", force_caption);
    ImGui::SameLine();
    const std::string cancel_caption = Text("ui_launcher_mods_manager_cancel");
    const bool cancel = ImGui::Button(cancel_caption.c_str(), FitCaption(cancel_caption.c_str(), Px(ImVec2(200, 40))));
    ImGui::SetItemDefaultFocus();  // the safe choice has the focus as the dialog opens
    if (ProbeActive()) ProbeControl("conflict_cancel", cancel_caption);
    // Force wins when both buttons report a click. TakeNavBack is called only when neither button
    // was clicked.
    const ConflictAnswer answer = force                                   ? ConflictAnswer::force
                                  : cancel || (!force && TakeNavBack()) ? ConflictAnswer::cancel
                                                                        : ConflictAnswer::none;
    // Any answer closes the popup; the callers clear the pending flag, so the branch above stops
    // reopening it.
    if (answer != ConflictAnswer::none) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}
