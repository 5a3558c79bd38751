#include "platform/ui_probe.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct Probe {
    bool enabled = false;
    std::string path;
    std::string frame;  // lines recorded during the current frame
    unsigned long long frames = 0;
    FILE* frame_log = nullptr;  // path + ".frames": one line a frame, appended
    long long frame_start_us = 0;  // ProbeFrameStart's monotonic time
    long long built_us = 0;        // ProbeFrameEnd's monotonic time
    long long built_wall_us = 0;   // the same on the wall clock
    long long slept_us = 0;        // asleep in the event wait since the last frame
};

Probe& State() {
    static Probe probe = [] {
        Probe p;
        if (const char* path = std::getenv("VELMORA_UI_PROBE"); path && *path) {
            p.enabled = true;
            p.path = path;
        }
        return p;
    }();
    return probe;
}

void Record(Probe& p, const std::string& name, ImVec2 a, ImVec2 b, const std::string& text) {
    char line[96];
    std::snprintf(line, sizeof line, " %.0f %.0f %.0f %.0f", a.x, a.y, b.x, b.y);
    p.frame += name;
    p.frame += line;
    if (!text.empty()) {
        p.frame += ' ';
        for (char c : text) p.frame += (c == '\n' || c == '\r') ? ' ' : c;
    }
    p.frame += '\n';
}

long long MicrosecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

bool ProbeActive() { return State().enabled; }

void ProbeItem(const std::string& name, const std::string& text) {
    Probe& p = State();
    if (p.enabled) Record(p, name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text);
}

void ProbeRect(const std::string& name, ImVec2 min, ImVec2 max, const std::string& text) {
    Probe& p = State();
    if (p.enabled) Record(p, name, min, max, text);
}

void ProbeFrameStart() {
    Probe& p = State();
    if (p.enabled) p.frame_start_us = MicrosecondsOf(CLOCK_MONOTONIC);
}

void ProbeLoopSlept(long long microseconds) {
    Probe& p = State();
    if (p.enabled) p.slept_us += microseconds;
}

void ProbeFramePresented() {
    Probe& p = State();
    if (!p.enabled) return;
    // Every frame kept (the probe file holds the last one only), its end on
    // the wall clock so a benchmark can set it against the times of files
    // the launcher wrote.
    if (!p.frame_log) p.frame_log = std::fopen((p.path + ".frames").c_str(), "ab");
    if (p.frame_log) {
        std::fprintf(p.frame_log, "%llu %lld %lld %lld %lld\n", p.frames, p.built_wall_us,
                     p.built_us - p.frame_start_us, MicrosecondsOf(CLOCK_MONOTONIC) - p.built_us, p.slept_us);
        std::fflush(p.frame_log);
    }
    p.slept_us = 0;
}

void ProbeFrameEnd() {
    Probe& p = State();
    if (!p.enabled) return;
    p.built_us = MicrosecondsOf(CLOCK_MONOTONIC);
    p.built_wall_us = MicrosecondsOf(CLOCK_REALTIME);
    // Written beside and renamed, so a reader never sees half a file.
    const std::string tmp = p.path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        std::fprintf(f, "frame %llu\n", ++p.frames);
        // What this frame took as input, so a test can tell that the mouse
        // has arrived, or a button is held, before its next step.
        const ImGuiIO& io = ImGui::GetIO();
        const bool inside = io.MousePos.x > -1e6f && io.MousePos.y > -1e6f;
        std::fprintf(f, "mouse %.0f %.0f %d %d\n", inside ? io.MousePos.x : -1.0f, inside ? io.MousePos.y : -1.0f,
                     io.MouseDown[0] ? 1 : 0, io.WantTextInput ? 1 : 0);
        std::fwrite(p.frame.data(), 1, p.frame.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), p.path.c_str());
    }
    p.frame.clear();
}
