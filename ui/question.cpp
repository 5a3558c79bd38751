/*
 * Draws the launcher's modal yes/cancel questions. BeginQuestion opens the named popup if needed
 * and begins it, centred on the main viewport. QuestionButtons draws the two buttons and turns a
 * click, or a navigation back, into an answer. Within one frame the caller calls them in that
 * order and then ends the popup itself.
 */
#include "ui/question.h"

#include "config/localisation.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/scale.h"

#include <imgui.h>

bool BeginQuestion(const char* id) {
    // After any question already open (see DrawCloseDialog).
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id, ImGuiPopupFlags_NoOpenOverExistingPopup);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    // Centred on the launcher window, which fills the main viewport.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // While another popup is open, the open request is ignored and this returns false; IsPopupOpen
    // stays false, so every later frame asks again.
    return ImGui::BeginPopupModal(id, nullptr, flags);
}

QuestionAnswer QuestionButtons(const std::string& yes_caption, const char* yes_probe, const char* no_probe,
                               bool yes_allowed) {
    ImGui::BeginDisabled(!yes_allowed);
    const bool yes = ImGui::Button(yes_caption.c_str(), FitCaption(yes_caption.c_str(), Px(ImVec2(200, 40))));
    ImGui::EndDisabled();
    if (ProbeActive()) ProbeControl(yes_probe, yes_caption);
    ImGui::SameLine();
    const std::string no_caption = ToUtf8(LookupText("ui_launcher_mods_manager_cancel"));
    const bool no = ImGui::Button(no_caption.c_str(), FitCaption(no_caption.c_str(), Px(ImVec2(200, 40))));
    ImGui::SetItemDefaultFocus();  // the safe choice has the focus as the question opens
    if (ProbeActive()) ProbeControl(no_probe, no_caption);
    if (yes) return QuestionAnswer::yes;
    // A click on yes returns before the back request is checked, and the short-circuit also skips
    // TakeNavBack when cancel was clicked.
    return no || TakeNavBack() ? QuestionAnswer::no : QuestionAnswer::none;
}
