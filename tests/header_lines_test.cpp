// The header's three lines (title, launcher version, engine version) sit tight
// without their glyphs overlapping, with the launcher's real fonts.
#include "screens/header_lines.h"
#include "support/ui_harness.h"
#include "ui/style.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One upper line and one lower line to stack. The lower line is always measured in SmallFont, so
// only the upper line's font varies between cases.
struct LinePair {
    const char* what;
    bool large_above;  // the title above, in LargeFont; else SmallFont above
    std::string above;
    std::string below;
};

// HeaderLineNudge must pull the lower line up just far enough that the space between the upper
// line's lowest ink and the lower line's highest ink lands in [kHeaderInkGap, kHeaderInkGap + 1).
// Less space fails as touching, and more fails as blank space.
TEST(HeaderLines, NudgeLeavesTheGapBetweenInkAndNoMore) {
    HeadlessUi ui;
    const LinePair cases[] = {
        {"title over launcher version", true, "VELMORA TEAM", "Launcher version: 1.1.6"},
        {"title over Russian version", true, "VELMORA TEAM", "Версия лаунчера: 1.1.6"},
        {"descenders over brackets", false, "Launcher version: 1.1.6 (gyp)",
         "Engine version: 1.6.02 (Last version: 1.6.03)"},
        {"Russian lines", false, "Версия лаунчера: 1.1.6", "Версия движка: 1.6.02 (актуальная)"},
        {"accented capitals below", false, "Launcher version: 1.1.6", "ÉÅÎ Й (checking for updates…)"},
    };
    ui.Frame([&] {
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        for (const LinePair& c : cases) {
            const ImFont* above_font = c.large_above ? LargeFont : SmallFont;
            const InkSpan a = TextInk(above_font, c.above);
            const InkSpan b = TextInk(SmallFont, c.below);
            // An upper line with no ink would make the gap below meaningless, so this stops the
            // case at once.
            ASSERT_LT(a.top, a.bottom) << c.what;
            // Unnudged, the lower line starts FontSize plus the item spacing below the upper top.
            // The nudge lifts it, and b.top is the ink's offset inside its own line. For example,
            // FontSize 20, spacing 4, nudge 6 and b.top 3 give ink at 21.
            const float nudge = HeaderLineNudge(above_font, c.above, SmallFont, c.below);
            // Where the lower line's ink begins, measured from the upper line's top.
            const float below_ink_top = above_font->FontSize + spacing - nudge + b.top;
            EXPECT_GE(below_ink_top - a.bottom, kHeaderInkGap) << c.what << ": the lines touch";
            EXPECT_LT(below_ink_top - a.bottom, kHeaderInkGap + 1.0f) << c.what << ": blank left between the lines";
        }
    });
}

// Ink spans are measured per glyph rather than from the font's line box.
TEST(HeaderLines, InkFollowsTheGlyphs) {
    HeadlessUi ui;
    ui.Frame([] {
        const InkSpan caps = TextInk(SmallFont, "VELMORA");
        const InkSpan low = TextInk(SmallFont, "gyp");
        const InkSpan dot = TextInk(SmallFont, ".");
        EXPECT_GT(low.bottom, caps.bottom) << "descenders reach below the capitals";
        EXPECT_GT(dot.top, caps.top) << "a full stop starts below the capitals' tops";
        const InkSpan blank = TextInk(SmallFont, "   ");
        // A string with no ink reports the whole line box, from 0 down to the font size, rather
        // than an empty span.
        EXPECT_EQ(blank.top, 0.0f);
        EXPECT_EQ(blank.bottom, SmallFont->FontSize);
    });
}

}  // namespace
