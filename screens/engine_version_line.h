#pragma once
// The engine version line of the main screen's header: the installed version
// and what the check found, in the check's colour.
#include <imgui.h>

#include <string>

struct EngineVersionLine {
    std::string text;  // already converted to UTF-8
    ImVec4 colour;
};
// The line DrawEngineVersionLine shows, by disable_check_version and the verdict.
EngineVersionLine ComposeEngineVersionLine();
void DrawEngineVersionLine();
