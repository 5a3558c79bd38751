#include "screens/header_lines.h"
#include "ui/scale.h"

#include <imgui_internal.h>  // ImTextCharFromUtf8

#include <algorithm>
#include <cmath>

InkSpan TextInk(const ImFont* font, std::string_view utf8) {
    InkSpan span{font->FontSize, 0.0f};
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, p, end);
        if (used <= 0) break;
        p += used;
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
        if (!glyph || !glyph->Visible) continue;
        span.top = std::min(span.top, glyph->Y0);
        span.bottom = std::max(span.bottom, glyph->Y1);
    }
    if (span.bottom <= span.top) return InkSpan{0.0f, font->FontSize};
    return span;
}

float HeaderLineNudge(const ImFont* above_font, std::string_view above, const ImFont* below_font,
                      std::string_view below) {
    if (!above_font || !below_font) return 0.0f;
    const InkSpan a = TextInk(above_font, above);
    const InkSpan b = TextInk(below_font, below);
    // Blank space from the ink of `above` to the ink of `below` when nothing is moved:
    // the rest of the upper line, the item spacing, and the top of the lower line.
    const float blank = (above_font->FontSize - a.bottom) + ImGui::GetStyle().ItemSpacing.y + b.top;
    return std::max(0.0f, std::floor(blank - Px(kHeaderInkGap)));
}
