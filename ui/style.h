#pragma once
// The launcher's look, shared by every screen: style, fonts, the colours of
// a few kinds of text, and the built-in pictures. Frame thread only.
#include <imgui.h>

// The fonts' sizes at 1920x1080; they are rasterised at these times the UI scale.
inline constexpr float kDefaultFontSize = 22.0f;
inline constexpr float kSmallFontSize = 17.0f;
inline constexpr float kLargeFontSize = 30.0f;

extern ImFont* SmallFont;  // 17 px at scale 1
extern ImFont* LargeFont;  // 30 px at scale 1

// The built-in pictures, created at start-up.
extern ImTextureID background_texture;
extern ImTextureID vk_icon, discord_icon, appro_icon, boosty_icon, github_icon;

// The short line that says why an action is refused (the game is running,
// another launcher manages the mods).
inline const ImVec4 kRefusedColour(1.0f, 0.6f, 0.2f, 1.0f);
// A secondary line (an author, a note), what went wrong, and what is done
// or whole.
inline const ImVec4 kGreyText(0.7f, 0.7f, 0.7f, 1.0f);
inline const ImVec4 kFailureColour(1.0f, 0.4f, 0.4f, 1.0f);
inline const ImVec4 kDoneColour(0.0f, 1.0f, 0.0f, 1.0f);

// Dark style with the launcher's colour and size overrides, every size
// multiplied by the UI scale (set it first).
void ApplyLauncherStyle();

// Adds the three fonts (22, 17, 30 px times the UI scale) from the embedded face, with the Latin
// and Cyrillic ranges; the face is never copied or freed by the atlas.
void AddLauncherFonts(ImGuiIO& io);

// Creates the built-in pictures (once; later calls keep them).
void CreateBuiltInPictures();
