#pragma once
// Spacing of the main screen's header lines (title, launcher version, engine
// version). They are drawn in fonts of different sizes and pulled up towards
// each other; how far depends on where the glyphs' ink really sits in the
// face, so it is measured from the font rather than fixed in pixels.
#include <imgui.h>

#include <string_view>

// Vertical extent of a text's visible glyphs, in pixels from the top of its
// line. A text with nothing visible spans the whole line.
struct InkSpan {
    float top = 0.0f;
    float bottom = 0.0f;
};
InkSpan TextInk(const ImFont* font, std::string_view utf8);

// Blank pixels kept between the ink of two header lines.
inline constexpr float kHeaderInkGap = 2.0f;

// How far to move the cursor up after the line `above` (drawn with
// `above_font`) so that the ink of `below` (drawn with `below_font`) starts
// kHeaderInkGap pixels under the ink of `above`. Never negative; 0 without
// fonts. Needs a current ImGui context (for the item spacing).
float HeaderLineNudge(const ImFont* above_font, std::string_view above, const ImFont* below_font,
                      std::string_view below);
