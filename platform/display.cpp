#include "platform/display.h"

#include <SDL.h>

#include <atomic>

namespace {
std::atomic<int> override_w{0};
std::atomic<int> override_h{0};
std::atomic<int> override_x{0};
std::atomic<int> override_y{0};
}  // namespace

void SetDisplaySizeForTesting(int width, int height, int x, int y) {
    override_w = width;
    override_h = height;
    override_x = x;
    override_y = y;
}

DisplaySize GetPrimaryDisplaySize() {
    if (override_w > 0 && override_h > 0) return {override_w, override_h, override_x, override_y};
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(0, &r) == 0) return {r.w, r.h, r.x, r.y};
    }
    return {1920, 1080};
}
