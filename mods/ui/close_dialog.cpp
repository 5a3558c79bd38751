#include "mods/ui/close_dialog.h"

#include "config/localisation.h"
#include "mods/download_manager.h"
#include "mods/mod_update.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/window.h"
#include "ui/scale.h"

#include <imgui.h>

#include <string>

CloseDialogState close_dialog;

namespace {
std::string Text(const char* key) { return ToUtf8(LookupText(key)); }
}  // namespace

namespace {
// A download, or an update's enabling of the new version, still runs here.
bool WorkToFinish() { return DownloadManager::AnyDownloadRunning() || UpdateStillFinishing(); }
}  // namespace

void RequestWindowClose() {
    if (!WorkToFinish()) {
        keep_running = false;
        return;
    }
    close_dialog.open = true;
}

void CancelDownloadsAndClose() {
    // The partial archives stay; shut-down waits for the tasks to let go.
    DownloadManager::CancelAllDownloads();
    close_dialog.open = false;
    keep_running = false;
}

void CloseWhenDownloadsFinish() {
    close_dialog.open = false;
    close_dialog.close_when_done = true;
}

void DrawCloseDialog() {
    if (close_dialog.close_when_done && !WorkToFinish()) {
        keep_running = false;
        return;
    }
    if (close_dialog.close_when_done) KeepAnimating();  // notice the end of the last task
    const char* id = "##close_with_downloads";
    if (!close_dialog.open) return;
    // Waits its turn behind a question already open (a conflict, an
    // uninstall): opening over it would close it, and each would close the
    // other on every frame.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id, ImGuiPopupFlags_NoOpenOverExistingPopup);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(id, nullptr, flags)) return;
    ImGui::TextUnformatted(Text("ui_launcher_close_downloads_title").c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(Text("ui_launcher_close_downloads_text").c_str());
    const std::string cancel_caption = Text("ui_launcher_close_cancel_downloads");
    const bool cancel = ImGui::Button(cancel_caption.c_str(), FitCaption(cancel_caption.c_str(), Px(ImVec2(260, 36))));
    if (ProbeActive()) ProbeControl("close_dialog.cancel_downloads", cancel_caption);
    ImGui::SameLine();
    const std::string wait_caption = Text("ui_launcher_close_when_done");
    const bool wait = ImGui::Button(wait_caption.c_str(), FitCaption(wait_caption.c_str(), Px(ImVec2(260, 36))));
    ImGui::SetItemDefaultFocus();  // nothing is lost by this one
    if (ProbeActive()) ProbeControl("close_dialog.wait", wait_caption);
    if (cancel) CancelDownloadsAndClose();
    if (wait) CloseWhenDownloadsFinish();
    // B or Escape: the launcher stays open, the downloads go on.
    if (!cancel && !wait && TakeNavBack()) close_dialog.open = false;
    if (!close_dialog.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
