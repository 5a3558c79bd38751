#include "mods/ui/mods_manager_screen.h"

#include "core/game_paths.h"

#include "core/tasks.h"
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "mods/catalogue.h"
#include "mods/ui/catalogue_view.h"
#include "ui/style.h"
#include "ui/window.h"
#include "mods/game_folder_lock.h"
#include "mods/kept_downloads.h"
#include "mods/pending_enable.h"
#include "core/running_engine.h"
#include "mods/installed_mods.h"
#include "platform/message_box.h"
#include "platform/ui_probe.h"

#include <imgui.h>

#include <filesystem>

namespace fs = std::filesystem;

ModsManagerState mods_manager;

namespace {

std::string Text(const char* key) { return ToUtf8(LookupText(key)); }

bool InAddons(const InstalledMod& mod) { return mod.path.parent_path() == fs::path(kAvailableAddonsDir); }

// The record of the disabled folder of that name (a folder of the same name
// may also lie in the engine mod folder).
InstalledMod* AddonRecord(const std::string& name) {
    for (InstalledMod& mod : installed_mods)
        if (mod.name == name && InAddons(mod)) return &mod;
    return nullptr;
}

// One job at a time: a check must not see a folder half-way through a move,
// and the journal of a cross-device move has room for one.
template <class Work, class Done>
bool StartModJob(const std::string& name, Work work, Done done) {
    if (!mods_manager.busy_mod.empty()) return false;
    mods_manager.busy_mod = name;
    // A job that throws never answers: the boxes must not wait for it for
    // good. The list is read again as it is on disk (ticks that were waiting
    // for this job included), so each box shows where its folder is.
    auto guarded = [work = std::move(work)]() mutable {
        try {
            return work();
        } catch (...) {
            std::vector<InstalledMod> on_disk = ListInstalledMods();
            Tasks::PostToFrame([on_disk = std::move(on_disk)]() mutable {
                mods_manager.busy_mod.clear();
                installed_mods = std::move(on_disk);
            });
            throw;
        }
    };
    const bool started = Tasks::Run(std::move(guarded), [done = std::move(done)](auto result) mutable {
        mods_manager.busy_mod.clear();
        done(std::move(result));
    });
    if (!started) mods_manager.busy_mod.clear();
    return started;
}

void AnswerEnableCheck(const std::string& name, ConflictCheck check) {
    // An update's enabling is finished here, unless a conflict now waits for
    // the player (the dialog's answer finishes it then).
    if (!check.ok() || check.conflicts.empty()) RemovePendingEnables({name});
    if (!check.ok()) {
        // Enabling did not go ahead: the box shows where the folder still is.
        if (InstalledMod* mod = AddonRecord(name)) mod->enabled = false;
        ShowError(Text("ui_launcher_mods_manager"), Text("ui_launcher_mods_check_failed") + "\n" + check.error);
        return;
    }
    if (check.conflicts.empty()) return;  // enabled on the worker already
    // The box stays ticked while the dialog decides; the folder has not moved.
    pending_conflicts = std::move(check.conflicts);
    pending_mod = name;
    conflict_pending = true;
}

}  // namespace

bool SetModEnabled(InstalledMod& mod, bool enabled) {
    if (!mods_manager.busy_mod.empty()) return false;
    mod.enabled = enabled;
    const std::string name = mod.name;
    if (!enabled)
        return StartModJob(name, [name] { return DisableMod(name); }, [](bool) {});
    return StartModJob(
        name,
        [name] {
            ConflictCheck check = FindConflicts(name);
            if (check.clear()) EnableMod(name);
            return check;
        },
        [name](ConflictCheck check) { AnswerEnableCheck(name, std::move(check)); });
}

void ForceEnablePendingMod() {
    const std::string name = pending_mod;
    StartModJob(name, [name] { return EnableMod(name); }, [](bool) {});
}

void RequestUninstall(const std::string& name) {
    if (mods_manager.busy_mod.empty()) mods_manager.confirm_uninstall = name;
}

void CancelUninstall() { mods_manager.confirm_uninstall.clear(); }

void ConfirmUninstall() {
    const std::string name = mods_manager.confirm_uninstall;
    mods_manager.confirm_uninstall.clear();
    if (name.empty()) return;
    StartModJob(name, [name] {
        UninstallResult result = UninstallMod(name);
        // The forgotten entries' kept downloads may be large: removed here,
        // on the worker.
        ClearKeptDownloadsOf(result.forgotten);
        return result;
    }, [name](UninstallResult result) {
        if (!result.ok) {
            ShowError(Text("ui_launcher_mods_manager"), Text("ui_launcher_mods_uninstall_failed") + "\n" + result.error);
            return;
        }
        if (result.kept_files > 0) {
            // The mod's own files are gone; what the player added keeps the folder.
            ShowError(Text("ui_launcher_mods_manager"),
                      Text("ui_launcher_mods_uninstall_kept") + "\n" + ToUtf8(name));
            return;
        }
        for (auto it = installed_mods.begin(); it != installed_mods.end(); ++it) {
            if (it->name == name && InAddons(*it)) {
                installed_mods.erase(it);
                break;
            }
        }
    });
}

namespace {

void DrawUninstallConfirmation() {
    const char* popup = "##uninstall_confirm";
    // After any question already open (see DrawCloseDialog).
    if (!ImGui::IsPopupOpen(popup)) ImGui::OpenPopup(popup, ImGuiPopupFlags_NoOpenOverExistingPopup);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;
    // Centred on the launcher window, which fills the main viewport.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(popup, nullptr, flags)) return;
    ImGui::TextWrapped("%s '%s'", Text("ui_launcher_mods_uninstall_confirm").c_str(),
                       ToUtf8(mods_manager.confirm_uninstall).c_str());
    ProbeItem("installed.uninstall_question", mods_manager.confirm_uninstall);
    const bool yes = ImGui::Button(Text("ui_launcher_mods_uninstall").c_str(), ImVec2(200.0f, 40.0f));
    ProbeItem("installed.uninstall_yes");
    ImGui::SameLine();
    const bool no = ImGui::Button(Text("ui_launcher_mods_manager_cancel").c_str(), ImVec2(200.0f, 40.0f));
    ProbeItem("installed.uninstall_no");
    if (yes) ConfirmUninstall();
    if (no) CancelUninstall();
    if (yes || no) ImGui::CloseCurrentPopup();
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

void DrawModsManager() {
    if (launcher_settings.enable_download_manager) {
        const bool pressed =
            ImGui::Button(ToUtf8(LookupText("ui_launcher_download_mods")).c_str(), ImVec2(150.0f, 30.0f));
        ProbeItem("download_mods");
        if (pressed) {
            // Refused while a load runs: that load's list is still to come.
            DownloadManager::StartCatalogueLoad();
            mods_manager.catalogue_view = true;
        }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(ToUtf8(LookupText("ui_launcher_installed_mods")).c_str());
    // A second launcher in the game folder shows the mods but changes none
    // until the first one ends; the header row says why.
    // While the game runs the engine uses its mod folder: nothing moves in
    // or out of it until it ends (downloads and uninstalls of disabled mods
    // go on).
    const bool managed_elsewhere = ModsManagedElsewhere();
    const bool game_running = GameRunning();
    const bool read_only = managed_elsewhere || game_running;
    // Unfinished downloads kept for a resume: what they cost, and a way to
    // let them go, small at the end of the header row (the row has no more
    // room; the whole sentence shows on hover). Nothing while they keep nothing.
    if (const long long kept = KeptDownloadBytesForScreen(); kept > 0) {
        const std::string size = ToUtf8(ByteCountText(kept));
        const std::string sentence = Text("ui_launcher_kept_downloads") + " " + size;
        ImGui::SameLine();
        ImGui::PushFont(SmallFont);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(size.c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sentence.c_str());
        ProbeItem("mods.kept_downloads", sentence);
        ImGui::SameLine();
        ImGui::BeginDisabled(managed_elsewhere);
        const bool clear = ImGui::SmallButton((Text("ui_launcher_clear_kept_downloads") + "##clear_kept").c_str());
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", sentence.c_str());
        ProbeItem("mods.clear_kept_downloads");
        ImGui::PopFont();
        if (clear) StartClearingKeptDownloads();
    }

    if (mods_manager.catalogue_view) {
        DrawCatalogue();
        return;
    }

    ImGui::BeginChild(ToUtf8(LookupText("ui_launcher_mods_manager")).c_str(), ImVec2(0.0f, 540.0f), true);
    // Indexed: a box's action may not add or remove records, but a
    // reference into the list must not outlive a change of it either.
    // While a check, move or removal runs every box waits for it.
    // Why nothing can be changed now, on the list's first line.
    if (read_only) {
        const std::string reason =
            Text(managed_elsewhere ? "ui_launcher_mods_managed_elsewhere" : "ui_launcher_game_running_refused");
        ImGui::PushStyleColor(ImGuiCol_Text, kRefusedColour);
        ImGui::TextWrapped("%s", reason.c_str());
        ImGui::PopStyleColor();
        ProbeItem("mods.read_only", reason);
    }
    const bool busy = !mods_manager.busy_mod.empty() || read_only;
    const bool may_uninstall = mods_manager.busy_mod.empty() && !managed_elsewhere;
    for (size_t i = 0; i < installed_mods.size(); ++i) {
        const InstalledMod& mod = installed_mods[i];
        bool enabled = mod.enabled;
        ImGui::BeginDisabled(busy);
        const bool changed = ImGui::Checkbox(ModCheckboxLabel(i).c_str(), &enabled);
        ImGui::EndDisabled();
        ProbeItem("installed:" + mod.name, enabled ? "on" : "off");
        if (NameBesideBox(mod.name)) {
            ImGui::SameLine();
            ImGui::TextUnformatted(ToUtf8(mod.name).c_str());
        }
        bool uninstall = false;
        if (!mods_manager.busy_mod.empty() && mod.name == mods_manager.busy_mod) {
            ImGui::SameLine();
            DrawSpinner(6, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
            ProbeItem("installed.busy:" + mod.name);
        } else if (may_uninstall && !mod.enabled && InAddons(mod)) {
            ImGui::SameLine();
            uninstall = ImGui::SmallButton((Text("ui_launcher_mods_uninstall") + "##uninstall" + std::to_string(i)).c_str());
            ProbeItem("installed.uninstall:" + mod.name);
        }
        if (uninstall) RequestUninstall(mod.name);
        if (changed) SetModEnabled(installed_mods[i], enabled);
    }
    ImGui::EndChild();
    if (!mods_manager.confirm_uninstall.empty()) DrawUninstallConfirmation();
}

void ResetModsManagerForTesting() {
    mods_manager = ModsManagerState{};
    ResetKeptDownloadsForTesting();
    ResetInstalledModsForTesting();
}
