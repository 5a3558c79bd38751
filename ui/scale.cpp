#include "ui/scale.h"

#include <algorithm>
#include <cmath>

namespace {
float scale = 1.0f;
}  // namespace

float UiScale() { return scale; }
void SetUiScale(float value) { scale = value; }

WindowLayout ComputeWindowLayout(const DisplaySize& display, const DisplaySize& usable, float ui_scale, float hidpi,
                                 bool game_mode) {
    if (!(hidpi > 0.0f)) hidpi = 1.0f;
    if (!(ui_scale > 0.0f)) ui_scale = 1.0f;
    const float dw = static_cast<float>(display.width);
    const float dh = static_cast<float>(display.height);
    WindowLayout out;
    if (game_mode) {
        // The whole display; the columns stretch over what 980x615 leaves.
        const float units = std::min(dw / kDesignWindowWidth, dh / kDesignWindowHeight);
        out.scale = units * hidpi;
        out.x = display.x;
        out.y = display.y;
        out.width = display.width;
        out.height = display.height;
        return out;
    }
    float units = std::max(kSmallestDisplayScale, std::min(dw / 1920.0f, dh / 1080.0f)) * ui_scale;
    // Too large for the usable area: smaller until it fits.
    const float uw = static_cast<float>(usable.width > 0 ? usable.width : display.width);
    const float uh = static_cast<float>(usable.height > 0 ? usable.height : display.height);
    if (kDesignWindowWidth * units > uw || kDesignWindowHeight * units > uh)
        units = std::min(uw / kDesignWindowWidth, uh / kDesignWindowHeight);
    out.scale = units * hidpi;
    out.width = std::min(static_cast<int>(std::lround(kDesignWindowWidth * units)), static_cast<int>(uw));
    out.height = std::min(static_cast<int>(std::lround(kDesignWindowHeight * units)), static_cast<int>(uh));
    // Centred by its columns, as the window always was (the link row and the
    // frame hang below and right of the centre), then moved inside the
    // usable area.
    const int columns_w = static_cast<int>(std::lround(kDesignColumnsWidth * units));
    const int columns_h = static_cast<int>(std::lround(kDesignColumnsHeight * units));
    out.x = display.x + (display.width - columns_w) / 2;
    out.y = display.y + (display.height - columns_h) / 2;
    const DisplaySize area = usable.width > 0 && usable.height > 0 ? usable : display;
    out.x = std::clamp(out.x, area.x, std::max(area.x, area.x + area.width - out.width));
    out.y = std::clamp(out.y, area.y, std::max(area.y, area.y + area.height - out.height));
    return out;
}

ImVec2 FitCaption(const char* caption, ImVec2 size) {
    if (size.x <= 0.0f) return size;
    const float text = ImGui::CalcTextSize(caption, nullptr, true).x;
    size.x = std::max(size.x, std::ceil(text + ImGui::GetStyle().FramePadding.x * 2.0f));
    return size;
}
