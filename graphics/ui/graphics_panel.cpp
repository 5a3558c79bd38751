#include "graphics/ui/graphics_panel.h"

#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "platform/display.h"
#include "platform/session.h"
#include "platform/ui_probe.h"
#include "ui/navigation.h"
#include "ui/style.h"
#include "ui/scale.h"

#include <imgui.h>

#include <algorithm>

#include <cmath>

GraphicsPanelState graphics_panel;

namespace {

// Height of the scrolling region at scale 1; its contents are taller and scroll.
constexpr float kRegionHeight = 540.0f;

std::string DisplayText(std::string_view key) { return ToUtf8(LookupText(std::string(key))); }

// What the player reads, with a hidden suffix that keeps the id apart: two
// keys whose translations read alike must not become one control that
// toggles or writes both settings.
std::string ItemLabel(std::string_view key, std::string_view unique) {
    std::string label = DisplayText(key);
    label += "##";
    label += unique;
    return label;
}

// A value typed after Ctrl+click would otherwise go into user.ltx beyond the
// slider's ends.
constexpr ImGuiSliderFlags kSliderFlags = ImGuiSliderFlags_AlwaysClamp;

// A translation too long even for the room the controls leave (a panel at
// its narrowest) runs past the panel's right edge and is cut there: the
// probe says so, and hovering its control shows the whole text.
void ShowCutLabel(const GraphicsSetting& s) {
    if (ImGui::GetItemRectMax().x <= ImGui::GetWindowDrawList()->GetClipRectMax().x + 0.5f) return;
    if (ProbeActive()) ProbeCut(s.kind == SettingKind::Switch || s.kind == SettingKind::Bit
                                    ? "check:" + std::string(s.name)
                                    : (s.kind == SettingKind::List ? "combo:" : "slider:") + std::string(s.name));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", DisplayText(s.label).c_str());
}

// A drop-down or slider keeps ImGui's usual share of the panel unless its
// label beside it would not fit then: it gives up what the label needs
// (down to 40 % of the panel), so the label is read whole.
void MakeRoomForLabel(const GraphicsSetting& s) {
    if (s.kind == SettingKind::Switch || s.kind == SettingKind::Bit) return;  // labelled to the right of a box
    const float avail = ImGui::GetContentRegionAvail().x;
    const float label = ImGui::CalcTextSize(DisplayText(s.label).c_str()).x;
    const float room = avail - ImGui::GetStyle().ItemInnerSpacing.x - label;
    const float usual = ImGui::CalcItemWidth();
    if (room < usual) ImGui::SetNextItemWidth(std::max(room, avail * 0.4f));
}

// Draws one control; true when the player changed its value in this frame.
bool DrawControl(const GraphicsSetting& s, GraphicsSettings& settings, const std::vector<std::string>& resolutions) {
    const std::string label = ItemLabel(s.label, s.name);
    MakeRoomForLabel(s);
    switch (s.kind) {
        case SettingKind::List: {
            const ListEntries entries(s, resolutions);
            int& position = settings.*s.position;
            const bool placed = position >= 0 && static_cast<size_t>(position) < entries.size();
            // vid_mode one past the end: an unknown resolution shows no selection.
            const std::string preview = placed ? DisplayText(entries[static_cast<size_t>(position)]) : std::string();
            bool changed = false;
            const bool open = ImGui::BeginCombo(label.c_str(), preview.c_str());
            if (ProbeActive()) ProbeItem("combo:" + std::string(s.name), preview);
            // Left and right on the focused drop-down: the choice beside.
            if (const int step = open ? 0 : NavStep(); step != 0) {
                const int next = SteppedChoice(position, static_cast<int>(entries.size()), step);
                changed = next != position;
                position = next;
            }
            if (!open) ShowCutLabel(s);
            if (open) {
                for (size_t i = 0; i < entries.size(); ++i) {
                    const bool selected = static_cast<int>(i) == position;
                    if (ImGui::Selectable(ItemLabel(entries[i], entries[i]).c_str(), selected)) {
                        position = static_cast<int>(i);
                        changed = true;
                    }
                    if (ProbeActive()) ProbeItem("entry:" + std::string(s.name) + ":" + std::string(entries[i]));
                    if (selected) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            return changed;
        }
        case SettingKind::Float: {
            const float frame_width = ImGui::CalcItemWidth();  // the slider itself, without its label
            float& value = settings.*s.real;
            bool changed = ImGui::SliderFloat(label.c_str(), &value, s.left, s.right, "%.3f", kSliderFlags);
            if (const int step = NavStep(); step != 0) {
                const float next = SteppedSliderValue(value, s.left, s.right, SliderStepSize(s.left, s.right, false), step);
                changed = changed || next != value;
                value = next;
            }
            ShowCutLabel(s);
            const ImVec2 min = ImGui::GetItemRectMin();
            if (ProbeActive()) ProbeRect("slider:" + std::string(s.name), min, ImVec2(min.x + frame_width, ImGui::GetItemRectMax().y));
            return changed;
        }
        case SettingKind::Int:
        case SettingKind::IntAsFloat: {
            const float frame_width = ImGui::CalcItemWidth();
            int& value = settings.*s.integer;
            bool changed = ImGui::SliderInt(label.c_str(), &value, static_cast<int>(s.left),
                                            static_cast<int>(s.right), "%d", kSliderFlags);
            if (const int step = NavStep(); step != 0) {
                const float stepped = SteppedSliderValue(static_cast<float>(value), s.left, s.right,
                                                         SliderStepSize(s.left, s.right, true), step);
                const int next = static_cast<int>(std::lround(stepped));
                changed = changed || next != value;
                value = next;
            }
            ShowCutLabel(s);
            const ImVec2 min = ImGui::GetItemRectMin();
            if (ProbeActive()) ProbeRect("slider:" + std::string(s.name), min, ImVec2(min.x + frame_width, ImGui::GetItemRectMax().y));
            return changed;
        }
        case SettingKind::Switch:
        case SettingKind::Bit: {
            const bool changed = ImGui::Checkbox(label.c_str(), &(settings.*s.flag));
            ShowCutLabel(s);
            if (ProbeActive()) ProbeItem("check:" + std::string(s.name), settings.*s.flag ? "on" : "off");
            return changed;
        }
    }
    return false;
}

void DrawGroups(GraphicsPanelState& panel, const std::string& path) {
    const std::span<const GraphicsGroup> groups = GraphicsGroups();
    for (size_t g = 0; g < groups.size(); ++g) {
        ImGui::TextUnformatted(DisplayText(groups[g].heading).c_str());
        for (const GraphicsControl& control : groups[g].controls) {
            // Tested only now, after the master above has been drawn.
            if (control.shown_while && !(panel.settings.*control.shown_while)) continue;
            const GraphicsSetting& s = *control.setting;
            if (!DrawControl(s, panel.settings, panel.resolutions)) continue;
            // Never written under the running engine (the controls are
            // disabled then; this holds for a game started meanwhile too).
            if (GameRunning()) {
                GraphicsPanel::RequestReload();
                continue;
            }
            WriteGraphicsSetting(s, panel.settings, panel.resolutions, path);
            if (s.reload_after_write) GraphicsPanel::RequestReload();
        }
        // The first two groups run together; nothing follows the last.
        if (g != 0 && g + 1 != groups.size()) ImGui::Separator();
    }
}

}  // namespace

namespace GraphicsPanel {

void Draw() {
    GraphicsPanelState& panel = graphics_panel;
    const std::string path = UserLtxPath();
    if (panel.reloadRequested) {
        ReloadGraphicsSettings(path, panel.settings);
        panel.reloadRequested = false;
    }
    if (panel.resolutions.empty()) {
        const DisplaySize desktop = GetPrimaryDisplaySize();
        panel.resolutions = BuildResolutionList(desktop.width, desktop.height);
    }
    UpdateListPositions(panel.settings, panel.resolutions);

    const std::string title = DisplayText("ui_launcher_options");
    // A region of its own for navigation too: A enters it (the first setting),
    // B or LB leaves it.
    if (ImGui::BeginChild(title.c_str(), ImVec2(0.0f, Px(kRegionHeight)), true)) {
        NavEnterRegion();
        ImGui::PushFont(SmallFont);
        ImGui::TextUnformatted(title.c_str());
        // The engine reads user.ltx while it runs: the settings stay
        // readable, and change again once the game has ended.
        const bool refused = GameRunning();
        if (refused) {
            ImGui::SameLine();
            const std::string reason = DisplayText("ui_launcher_game_running_refused");
            ImGui::TextColored(kRefusedColour, "%s", reason.c_str());
            if (ProbeActive()) ProbeItem("graphics.refused", reason);
        }
        ImGui::Separator();
        ImGui::BeginDisabled(refused);
        DrawGroups(panel, path);
        ImGui::EndDisabled();
        ImGui::PopFont();
    }
    ImGui::EndChild();
}

void RequestReload() { graphics_panel.reloadRequested = true; }

}  // namespace GraphicsPanel

namespace {
const Session::Part part("graphics/ui/graphics_panel", Session::Stage::State, [] { graphics_panel = GraphicsPanelState{}; });
}  // namespace
