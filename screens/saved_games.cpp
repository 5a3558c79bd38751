/*
 * Draws the saved games panel and the picked save beneath it, and passes the pick to the engine's
 * loader. DrawSavedGames shows ListedSaves() as one button per save, followed by the save's local
 * modification time. A click goes through PickSave, which sets selected_save and empties
 * preview_texture. DrawSaveSelection then asks for that save's .dds picture on each frame until it
 * arrives. It draws the picture, the save's name, and either a disabled engine-running button or
 * the load button. focus_load_button carries a keyboard or controller pick over to the load
 * button, and a session part clears both pieces of state when a session starts.
 */
#include "screens/saved_games.h"

#include "config/localisation.h"
#include "engine/game_launch.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/preview.h"
#include "ui/style.h"
#include "ui/scale.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace fs = std::filesystem;

// Read by other screens as well; empty means nothing is picked, and DrawSaveSelection then draws
// nothing at all.
std::string selected_save;

namespace {
// A save picked with the keyboard or a controller hands the focus to the
// load button under the list.
bool focus_load_button = false;
}  // namespace

// Converts the file clock to the system clock, drops the sub-second part and formats the result in
// local time. An empty string comes back when localtime_r fails. The 19 characters of the format
// fit the 64-byte buffer, and strftime's returned count, 0 on failure, sets the string's length.
std::string FormatSaveTime(fs::file_time_type time) {
    const auto sys = std::chrono::file_clock::to_sys(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::string();
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local);
    return std::string(buf, n);
}

// Emptying the texture makes the next DrawSaveSelection request this save's picture rather than
// keep showing the previous save's picture.
void PickSave(const std::string& name) {
    selected_save = name;
    preview_texture = nullptr;  // DrawSaveSelection asks for the save's own picture
}

void DrawSavedGames() {
    const std::vector<SavedGame>& saves = ListedSaves();
    const std::string region = ToUtf8(LookupText("ui_launcher_load_game"));
    // A bordered child 340 scaled pixels high. NavFlattened lets keyboard and controller
    // navigation move between its rows and the controls outside it as one set.
    ImGui::BeginChild(region.c_str(), ImVec2(0, Px(340)), true, ImGuiWindowFlags_NavFlattened);
    ImGui::PushFont(SmallFont);
    for (size_t i = 0; i < saves.size(); ++i) {
        const SavedGame& save = saves[i];
        // Two files can give the same name (x.kesp and x.sav): the row's
        // position keeps their buttons apart.
        ImGui::PushID(static_cast<int>(i));
        const std::string caption = ToUtf8(save.name);
        // The width grows by 15 scaled pixels per byte of the name: a 6-byte name gives 90, before
        // FitCaption adjusts it to the caption.
        const ImVec2 size(Px(15) * static_cast<float>(save.name.size()), Px(20));
        const bool picked = ImGui::Button(caption.c_str(), FitCaption(caption.c_str(), size));
        if (ProbeActive()) ProbeControl("save:" + save.name, caption);
        if (picked) {
            PickSave(save.name);
            // Set only when the pick came from keyboard or controller navigation, so a mouse click
            // leaves the focus where it is.
            focus_load_button = ActivatedByNavigation();
        }
        ImGui::SameLine(0, -1);
        const std::string date = "(" + FormatSaveTime(save.time) + ")";
        ImGui::TextUnformatted(date.c_str(), date.c_str() + date.size());
        ImGui::PopID();
    }
    ImGui::PopFont();
    ImGui::EndChild();
}

void DrawSaveSelection() {
    if (selected_save.empty()) return;
    // The picture is decoded in the background: asked for each frame until it
    // is there (until then no picture is drawn).
    if (!preview_texture) LoadPreviewTexture(SavesFolder() + "\\" + selected_save + ".dds");
    // The text starts at this cursor position. The picture goes straight to the draw list, 28
    // pixels lower, so drawing it does not move the cursor.
    const ImVec2 p = ImGui::GetCursorPos();
    float offset = 0.0f;
    if (preview_texture) {
        const ImVec2 screen = ImGui::GetCursorScreenPos();
        const ImVec2 top_left(screen.x + Px(3), screen.y + Px(28));
        const float side = Px(128);
        ImGui::GetWindowDrawList()->AddImageRounded(preview_texture, top_left,
                                                    ImVec2(top_left.x + side, top_left.y + side), ImVec2(0, 0),
                                                    ImVec2(1, 1), IM_COL32(255, 255, 255, 255), Px(10),
                                                    ImDrawFlags_RoundCornersAll);
        if (ProbeActive()) ProbeRect("save_preview", top_left, ImVec2(top_left.x + side, top_left.y + side));
        offset = side;
    }
    const std::string line = ToUtf8(LookupText("ui_launcher_save_name") + " " + selected_save);
    ImGui::SetCursorPos(p);
    ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
    if (ProbeActive()) ProbeItem("save_selection", selected_save);
    // Moves down by the picture's side, or by 0 without a picture, so that the button comes out
    // below the picture.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX(), ImGui::GetCursorPosY() + offset));
    if (EngineRunning()) {
        // One engine at a time: the button says why it cannot load now.
        const std::string running = ToUtf8(LookupText("ui_launcher_engine_running"));
        ImGui::BeginDisabled();
        ImGui::Button(running.c_str(), ImVec2(0, Px(30)));
        if (ProbeActive()) ProbeControl("load_save_running", running, running);
        ImGui::EndDisabled();
        return;
    }
    const std::string load = ToUtf8(LookupText("ui_launcher_load_save"));
    const bool load_pressed = ImGui::Button(load.c_str(), FitCaption(load.c_str(), Px(ImVec2(130, 30))));
    // The flag is reset once the load button has been drawn, so each navigation pick moves the
    // focus once. While the engine runs, the early return keeps the flag set.
    if (focus_load_button) NavFocusLastItem();
    focus_load_button = false;
    if (ProbeActive()) ProbeControl("load_save", load);
    if (load_pressed) LoadSelectedSave();
}

void LoadSelectedSave() {
    if (selected_save.empty()) return;
    // LoadSave gets the name and a callback that clears the pick; the header ties that callback to
    // the engine's end.
    LoadSave(selected_save, [] { selected_save.clear(); });
}

namespace {
// A session starts with no save picked.
const Session::Part part("screens/saved_games", Session::Stage::State, [] {
    selected_save.clear();
    focus_load_button = false;
});
}  // namespace
