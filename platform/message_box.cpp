#include "platform/message_box.h"

#include <SDL.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {
std::mutex sink_mutex;
MessageSink sink;

// SDL shows its box from a process of its own: X11 forks a child that draws
// it, Wayland starts zenity. The launcher ends with _exit on SIGTERM (the
// frame thread is held by the box), and such a child would stay on screen
// without anyone to answer. A child forked while this thread shows a box is
// therefore killed when the thread that forked it, and so the launcher, ends.
thread_local bool showing_box = false;
thread_local pid_t box_owner = 0;

void TieBoxChildToLauncher() {
    // In the child, right after fork: only async-signal-safe calls. The
    // thread-local flags are the forking thread's, so a fork by any other
    // thread (the engine's start) is left alone.
    if (!showing_box) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The launcher may have ended between the fork and the line above.
    if (getppid() != box_owner) _exit(0);
}

void InstallForkHook() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, &TieBoxChildToLauncher); });
}

bool ShowSdlBox(const std::string& caption, const std::string& text) {
    InstallForkHook();
    showing_box = true;
    box_owner = getpid();
    // Blocks until the box is closed; the thread (and with it the tie to the
    // child) lives as long as the box.
    const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0;
    showing_box = false;
    return shown;
}
}  // namespace

void SetMessageSink(MessageSink new_sink) {
    std::lock_guard lock(sink_mutex);
    sink = std::move(new_sink);
}

void ShowError(const std::string& caption, const std::string& text) {
    MessageSink current;
    {
        std::lock_guard lock(sink_mutex);
        current = sink;
    }
    if (current) {
        current(caption, text);
        return;
    }
    // Only try SDL when a video device is up; otherwise there is no display to
    // show a box on and the message goes to standard error.
    if (SDL_WasInit(SDL_INIT_VIDEO) && ShowSdlBox(caption, text)) return;
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}
