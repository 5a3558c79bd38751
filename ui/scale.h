#pragma once
// One scale for the whole window: every size the screens draw with (fonts,
// positions, spacing, pictures, hit areas) is the size at 1920x1080 times
// this factor. Frame thread only.
#include <imgui.h>

// The window's scale; 1 until the shell sets it at start-up.
float UiScale();
void SetUiScale(float scale);

// A length or a size at 1920x1080, scaled.
inline float Px(float length) { return length * UiScale(); }
inline ImVec2 Px(ImVec2 size) { return ImVec2(size.x * UiScale(), size.y * UiScale()); }
