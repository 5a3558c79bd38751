#include "ui/style.h"

#include "platform/resources.h"
#include "platform/session.h"
#include "platform/texture.h"
#include "ui/scale.h"

#include <string_view>

ImFont* SmallFont = nullptr;
ImFont* LargeFont = nullptr;
ImTextureID background_texture = nullptr;
ImTextureID vk_icon = nullptr, discord_icon = nullptr, appro_icon = nullptr, boosty_icon = nullptr,
            github_icon = nullptr;

void ApplyLauncherStyle() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = ImVec4(0.10f, 0.10f, 0.10f, 1.00f);
    c[ImGuiCol_ChildBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.20f);
    c[ImGuiCol_FrameBg] = ImVec4(0.20f, 0.20f, 0.20f, 1.00f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.30f, 0.30f, 0.30f, 1.00f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.15f, 0.15f, 0.15f, 1.00f);
    c[ImGuiCol_CheckMark] = ImVec4(0.90f, 0.90f, 0.90f, 1.00f);
    c[ImGuiCol_SliderGrab] = ImVec4(0.40f, 0.40f, 0.40f, 1.00f);
    c[ImGuiCol_SliderGrabActive] = ImVec4(0.50f, 0.50f, 0.50f, 1.00f);
    c[ImGuiCol_Button] = ImVec4(0.20f, 0.20f, 0.20f, 1.00f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.30f, 0.30f, 0.30f, 1.00f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.15f, 0.15f, 0.15f, 1.00f);
    c[ImGuiCol_Header] = ImVec4(0.20f, 0.20f, 0.20f, 1.00f);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.30f, 0.30f, 0.30f, 1.00f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.15f, 0.15f, 0.15f, 1.00f);
    // The keyboard's and controller's focus frame, bright against the dark
    // panels; a mouse player never sees it.
    c[ImGuiCol_NavHighlight] = ImVec4(1.00f, 0.78f, 0.25f, 1.00f);
    style.FrameRounding = 1.0f;
    style.ButtonTextAlign = ImVec2(0.05f, 0.5f);  // captions near the left edge
    style.WindowRounding = 0.0f;
    c[ImGuiCol_WindowBg].w = 1.0f;
    style.ScaleAllSizes(UiScale());  // padding, spacing, rounding and the rest, at the window's scale
}

void AddLauncherFonts(ImGuiIO& io) {
    // The face lives in the executable's read-only data: the atlas must read it
    // in place and never free it.
    const std::string_view face = GetResource(Resource::UiFont);
    void* data = const_cast<char*>(face.data());
    const int size = static_cast<int>(face.size());
    const ImWchar* ranges = io.Fonts->GetGlyphRangesCyrillic();
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    // Rasterised at the window's scale, never stretched: every size stays sharp.
    io.Fonts->AddFontFromMemoryTTF(data, size, Px(kDefaultFontSize), &cfg, ranges);
    SmallFont = io.Fonts->AddFontFromMemoryTTF(data, size, Px(kSmallFontSize), &cfg, ranges);
    LargeFont = io.Fonts->AddFontFromMemoryTTF(data, size, Px(kLargeFontSize), &cfg, ranges);
}

namespace {
ImTextureID CreateResourceTexture(Resource id) { return CreateTextureFromMemory(GetResource(id)); }
}  // namespace

void CreateBuiltInPictures() {
    if (background_texture) return;
    background_texture = CreateResourceTexture(Resource::Background);
    vk_icon = CreateResourceTexture(Resource::IconVk);
    discord_icon = CreateResourceTexture(Resource::IconDiscord);
    appro_icon = CreateResourceTexture(Resource::IconForum);
    boosty_icon = CreateResourceTexture(Resource::IconBoosty);
    github_icon = CreateResourceTexture(Resource::IconGithub);
}

namespace {

// A session starts without the pictures: its first frame creates them. Those
// of the last one are released after the frame being built.
void ReleaseBuiltInPictures() {
    for (ImTextureID* t : {&background_texture, &vk_icon, &discord_icon, &appro_icon, &boosty_icon, &github_icon}) {
        ReleaseTextureAfterFrame(*t);
        *t = nullptr;
    }
}
const Session::Part part("ui/style", Session::Stage::State, ReleaseBuiltInPictures);

}  // namespace
