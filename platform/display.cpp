/*
 * Gives the primary display's bounds and usable area from a replaceable source function, else from
 * SDL, else 1920x1080 at the origin. The source is copied under the mutex and called outside it,
 * so a slow source does not hold the lock.
 */
#include "platform/display.h"

#include <SDL.h>

#include <mutex>
#include <utility>

namespace {
std::mutex source_mutex;
std::function<DisplaySize()> bounds_source;  // guarded by source_mutex

DisplaySize PrimaryDisplayBounds() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(0, &r) == 0) return {r.w, r.h, r.x, r.y};
    }
    return {1920, 1080};
}
}  // namespace

void SetDisplayBoundsSource(std::function<DisplaySize()> source) {
    std::lock_guard lock(source_mutex);
    bounds_source = std::move(source);
}

DisplaySize GetPrimaryDisplayUsableArea() {
    std::function<DisplaySize()> source;
    {
        std::lock_guard lock(source_mutex);
        source = bounds_source;
    }
    if (source) return source();
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Rect r;
        // Usable bounds of zero width or height are ignored and the full display bounds used
        // instead.
        if (SDL_GetDisplayUsableBounds(0, &r) == 0 && r.w > 0 && r.h > 0) return {r.w, r.h, r.x, r.y};
    }
    return PrimaryDisplayBounds();
}

DisplaySize GetPrimaryDisplaySize() {
    std::function<DisplaySize()> source;
    {
        std::lock_guard lock(source_mutex);
        source = bounds_source;
    }
    return source ? source() : PrimaryDisplayBounds();
}
