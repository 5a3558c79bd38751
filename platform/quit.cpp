/*
 * Records a quit request in a flag that each new session clears, and also queues SDL_QUIT once SDL
 * events are initialised.
 */
#include "platform/quit.h"

#include "platform/session.h"

#include <SDL.h>

#include <atomic>

namespace {
std::atomic<bool> posted{false};

const Session::Part part("platform/quit", Session::Stage::State, [] { posted = false; });
}  // namespace

void PostQuit() {
    posted = true;
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
}

bool QuitPosted() { return posted; }
