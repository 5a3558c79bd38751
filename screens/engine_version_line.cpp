/*
 * Builds and draws the engine version line: the label and engine_version, then a suffix and colour
 * chosen in order. With the check disabled, the line is white with no suffix. Before the check
 * answers it is grey and says "checking". When the engine is the latest it is green; otherwise it
 * is red with latest_version_text appended.
 */
#include "screens/engine_version_line.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "engine/version_check.h"
#include "platform/ui_probe.h"

EngineVersionLine ComposeEngineVersionLine() {
    const std::string label = LookupText("ui_launcher_engine_version_text");
    if (launcher_settings.disable_check_version) {
        return {ToUtf8(label + engine_version), ImVec4(1.0f, 1.0f, 1.0f, 1.0f)};
    }
    if (!version_checked) {
        return {ToUtf8(label + engine_version + " " + LookupText("ui_launcher_engine_version_checking_text")),
                ImVec4(0.8f, 0.8f, 0.8f, 1.0f)};
    }
    if (version_is_latest) {
        return {ToUtf8(label + engine_version + " " + LookupText("ui_launcher_engine_version_actual_text")),
                ImVec4(0.2f, 0.8f, 0.2f, 1.0f)};
    }
    return {ToUtf8(label + engine_version + " " + latest_version_text), ImVec4(1.0f, 0.0f, 0.0f, 1.0f)};
}

void DrawEngineVersionLine() {
    const EngineVersionLine line = ComposeEngineVersionLine();
    ImGui::PushStyleColor(ImGuiCol_Text, line.colour);
    // The text is drawn by its bounds, never as a format. The probe records it before the colour
    // is popped.
    ImGui::TextUnformatted(line.text.c_str(), line.text.c_str() + line.text.size());
    if (ProbeActive()) ProbeItem("version_line", line.text);
    ImGui::PopStyleColor();
}
