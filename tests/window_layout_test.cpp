// The window's scale, size and place for a display: the desktop's rule, the
// player's factor, a scaled output, a usable area too small, and Game Mode.
#include "ui/scale.h"
#include "ui/style.h"
#include "ui/window.h"
#include "platform/display.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    DisplaySize display;
    DisplaySize usable;
    float ui_scale;
    float hidpi;
    bool game_mode;
    WindowLayout expected;
};

}  // namespace

TEST(WindowLayout, TableOfDisplays) {
    const Case cases[] = {
        // Today's window, pixel for pixel: 980x615 with its columns centred.
        {"1920x1080", {1920, 1080}, {1920, 1080}, 1.0f, 1.0f, false, {1.0f, 480, 270, 980, 615}},
        // A panel of 40 px leaves it where it was: it still fits.
        {"1920x1080 with a panel", {1920, 1080}, {1920, 1040}, 1.0f, 1.0f, false, {1.0f, 480, 270, 980, 615}},
        // The Steam Deck on its desktop: 800/1080 is below the floor.
        {"1280x800", {1280, 800}, {1280, 800}, 1.0f, 1.0f, false, {0.75f, 280, 197, 735, 461}},
        {"1366x768", {1366, 768}, {1366, 768}, 1.0f, 1.0f, false, {0.75f, 323, 181, 735, 461}},
        {"2560x1440", {2560, 1440}, {2560, 1440}, 1.0f, 1.0f, false, {4.0f / 3.0f, 640, 360, 1307, 820}},
        {"3840x2160", {3840, 2160}, {3840, 2160}, 1.0f, 1.0f, false, {2.0f, 960, 540, 1960, 1230}},
        // The narrower side decides.
        {"2560x1080", {2560, 1080}, {2560, 1080}, 1.0f, 1.0f, false, {1.0f, 800, 270, 980, 615}},
        {"ui_scale 1.5", {1920, 1080}, {1920, 1080}, 1.5f, 1.0f, false, {1.5f, 240, 135, 1470, 923}},
        // Too large for the usable area: the scale shrinks until it fits,
        // and the window moves inside it.
        {"ui_scale 2 too large", {1920, 1080}, {1920, 1080}, 2.0f, 1.0f, false,
         {1080.0f / 615.0f, 117, 0, 1721, 1080}},
        {"usable area smaller than the window", {1280, 800}, {1280, 400, 0, 32}, 1.0f, 1.0f, false,
         {400.0f / 615.0f, 328, 32, 637, 400}},
        // A second monitor right of and below the desktop's origin.
        {"display off the origin", {1920, 1080, 2560, 360}, {1920, 1080, 2560, 360}, 1.0f, 1.0f, false,
         {1.0f, 3040, 630, 980, 615}},
        // A doubled Wayland output announces 1920x1080 units: the window
        // keeps its units, the scale counts pixels.
        {"hidpi 2", {1920, 1080}, {1920, 1080}, 1.0f, 2.0f, false, {2.0f, 480, 270, 980, 615}},
        // Game Mode fills the display; 980x615 fits it.
        {"Game Mode 1280x800", {1280, 800}, {1280, 760}, 1.0f, 1.0f, true, {800.0f / 615.0f, 0, 0, 1280, 800}},
        {"Game Mode 1920x1080", {1920, 1080}, {1920, 1080}, 1.5f, 1.0f, true, {1080.0f / 615.0f, 0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const WindowLayout got = ComputeWindowLayout(c.display, c.usable, c.ui_scale, c.hidpi, c.game_mode);
        EXPECT_NEAR(got.scale, c.expected.scale, 1e-4f) << c.what;
        EXPECT_EQ(got.x, c.expected.x) << c.what;
        EXPECT_EQ(got.y, c.expected.y) << c.what;
        EXPECT_EQ(got.width, c.expected.width) << c.what;
        EXPECT_EQ(got.height, c.expected.height) << c.what;
        // Whatever the case, the window lies on the usable area (Game Mode: the display).
        const DisplaySize area = c.game_mode ? c.display : c.usable;
        EXPECT_GE(got.x, area.x) << c.what;
        EXPECT_GE(got.y, area.y) << c.what;
        EXPECT_LE(got.x + got.width, area.x + area.width) << c.what;
        EXPECT_LE(got.y + got.height, area.y + area.height) << c.what;
    }
}

TEST(WindowLayout, StartUpScalesFontsAndStyle) {
    // The fonts are rasterised at the scale and the style's sizes follow it;
    // at 1920x1080 both are what they always were.
    TempGameFolder game;
    struct Size {
        int width, height;
        float scale;
    };
    for (const Size s : {Size{1920, 1080, 1.0f}, Size{3840, 2160, 2.0f}, Size{1280, 800, 0.75f}}) {
        HeadlessUi ui(s.width, s.height);
        EXPECT_FLOAT_EQ(UiScale(), s.scale) << s.width;
        EXPECT_FLOAT_EQ(window_size.x, 980.0f * s.scale) << s.width;
        EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 22.0f * s.scale) << s.width;
        EXPECT_FLOAT_EQ(SmallFont->FontSize, 17.0f * s.scale) << s.width;
        EXPECT_FLOAT_EQ(LargeFont->FontSize, 30.0f * s.scale) << s.width;
        EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.x, std::floor(4.0f * s.scale)) << s.width;
        EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, std::floor(4.0f * s.scale)) << s.width;
    }
    HeadlessUi back;  // the next test starts at scale 1
}

TEST(WindowLayout, PlayersFactorComesFromLauncherIni) {
    TempGameFolder game;
    game.Write("launcher.ini", "[launcher_options]\nui_scale = 1.5\n");
    HeadlessUi ui;
    EXPECT_FLOAT_EQ(UiScale(), 1.5f);
    EXPECT_EQ(window_layout.width, 1470);
}

TEST(WindowLayout, ButtonsGrowToTheirCaptionOnly) {
    HeadlessUi ui;
    ui.Frame([] {
        const float pad = ImGui::GetStyle().FramePadding.x * 2.0f;
        const float long_text = ImGui::CalcTextSize("Download mods and more").x;
        // Wide enough already: the size stays, pixel for pixel.
        EXPECT_EQ(FitCaption("OK", ImVec2(150, 30)).x, 150.0f);
        EXPECT_EQ(FitCaption("OK", ImVec2(150, 30)).y, 30.0f);
        // Too narrow: as wide as the caption and its padding, the height kept.
        const ImVec2 grown = FitCaption("Download mods and more", ImVec2(150, 30));
        EXPECT_GE(grown.x, long_text + pad);
        EXPECT_LT(grown.x, long_text + pad + 1.0f);
        EXPECT_EQ(grown.y, 30.0f);
        // An id after "##" is no caption; ImGui's own widths (0, -1) stay.
        EXPECT_EQ(FitCaption("OK##Download mods and more", ImVec2(150, 30)).x, 150.0f);
        EXPECT_EQ(FitCaption("Download mods and more", ImVec2(-1, 30)).x, -1.0f);
    });
}
