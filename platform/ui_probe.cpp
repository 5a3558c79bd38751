#include "platform/ui_probe.h"

#include <imgui_internal.h>  // the window an item was drawn in

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The probe's files are written by a thread of their own: a write or rename
// that waits for the file system (its journal busy with another program's,
// or the launcher's own, flushed writes) must not hold up the frame it
// describes, or the probe would make the stalls it is there to measure. The
// frame thread hands over the newest frame's text and the frame log's new
// lines; the writer writes them in order, the newest probe file last.
class ProbeWriter {
public:
    explicit ProbeWriter(std::string path) : path_(std::move(path)) {
        std::thread([this] { Run(); }).detach();
    }
    void Frame(std::string text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frame_ = std::move(text);
            has_frame_ = true;
        }
        wake_.notify_one();
    }
    void LogLine(const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ += line;
        }
        wake_.notify_one();
    }

    // Waits (a second at most) until everything handed over is written: at
    // the process's end, so the last frame's probe file is there.
    void Flush() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait_for(lock, std::chrono::seconds(1), [this] { return !has_frame_ && log_.empty() && !writing_; });
    }

private:
    void Run() {
        FILE* frame_log = nullptr;
        for (;;) {
            std::string frame, log;
            bool has_frame = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return has_frame_ || !log_.empty(); });
                frame.swap(frame_);
                log.swap(log_);
                has_frame = has_frame_;
                has_frame_ = false;
                writing_ = true;
            }
            if (!log.empty()) {
                if (!frame_log) frame_log = std::fopen((path_ + ".frames").c_str(), "ab");
                if (frame_log) {
                    std::fwrite(log.data(), 1, log.size(), frame_log);
                    std::fflush(frame_log);
                }
            }
            if (has_frame) WriteFrame(frame);
            std::lock_guard<std::mutex> lock(mutex_);
            writing_ = false;
            idle_.notify_all();
        }
    }
    // Written beside and renamed, so a reader never sees half a file.
    void WriteFrame(const std::string& text) const {
        const std::string tmp = path_ + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            std::rename(tmp.c_str(), path_.c_str());
        }
    }

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool writing_ = false;  // the writer holds what it took; guarded by mutex_
    std::string frame_;  // the newest frame's probe file; guarded by mutex_
    bool has_frame_ = false;
    std::string log_;    // frame log lines not written yet
};

struct Probe {
    bool enabled = false;
    std::string path;
    std::string frame;  // lines recorded during the current frame
    std::string focus;  // the name of the item with the navigation focus this frame
    unsigned long long frames = 0;
    // Writes path and path + ".frames" (one line a frame, appended). Lives
    // as long as the process: its thread may still write while it ends.
    ProbeWriter* writer = nullptr;
    long long frame_start_us = 0;  // ProbeFrameStart's monotonic time
    long long built_us = 0;        // ProbeFrameEnd's monotonic time
    long long built_wall_us = 0;   // the same on the wall clock
    long long slept_us = 0;        // asleep in the event wait since the last frame
    float font_min = 0.0f;         // the smallest font of the frame's recorded items (0: none yet)
};

Probe& State() {
    static Probe probe = [] {
        Probe p;
        if (const char* path = std::getenv("VELMORA_UI_PROBE"); path && *path) {
            p.enabled = true;
            p.path = path;
            p.writer = new ProbeWriter(p.path);
            std::atexit([] { State().writer->Flush(); });
        }
        return p;
    }();
    return probe;
}

// Whether the rectangle lies (partly) outside what the window it was drawn in
// shows, that window being a list that scrolls: scrolled out of view, not cut.
bool ScrolledOut(ImVec2 a, ImVec2 b) {
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (!window) return false;
    // Only along a direction the list scrolls in: past an edge that does not
    // scroll, an item is cut, not hidden.
    const ImRect& shown = window->InnerClipRect;
    const bool across = window->ScrollMax.x > 0.0f && (a.x < shown.Min.x || b.x > shown.Max.x);
    const bool down = window->ScrollMax.y > 0.0f && (a.y < shown.Min.y || b.y > shown.Max.y);
    return across || down;
}

void Record(Probe& p, const std::string& name, ImVec2 a, ImVec2 b, const std::string& text) {
    const float font = ImGui::GetFontSize();
    if (p.font_min == 0.0f || font < p.font_min) p.font_min = font;
    if (ScrolledOut(a, b)) p.frame += "scrolled " + name + "\n";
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

// The item just drawn has the keyboard's or controller's focus. The first
// name wins: a rectangle recorded later (a list's, after its first line)
// may still find the focused item as ImGui's last one.
void NoteFocus(Probe& p, const std::string& name) {
    const ImGuiContext* g = GImGui;
    if (p.focus.empty() && g && g->NavId != 0 && g->LastItemData.ID == g->NavId) p.focus = name;
}

}  // namespace

bool ProbeActive() { return State().enabled; }

void ProbeItem(const std::string& name, const std::string& text) {
    Probe& p = State();
    if (!p.enabled) return;
    Record(p, name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text);
    NoteFocus(p, name);
}

void ProbeControl(const std::string& name, const std::string& caption, const std::string& text) {
    Probe& p = State();
    if (!p.enabled) return;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // ImGui's own caption: up to a "##" that starts its id.
    const size_t id = caption.find("##");
    const char* begin = caption.c_str();
    const char* end = begin + (id == std::string::npos ? caption.size() : id);
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Half a pixel for the rounding of a frame's width to whole pixels.
    if (size.x + pad.x * 2.0f > max.x - min.x + 0.5f || size.y > max.y - min.y + 0.5f) p.frame += "clip " + name + "\n";
    Record(p, name, min, max, text);
    NoteFocus(p, name);
}

void ProbeCut(const std::string& name) {
    Probe& p = State();
    if (p.enabled) p.frame += "clip " + name + "\n";
}

void ProbeRect(const std::string& name, ImVec2 min, ImVec2 max, const std::string& text) {
    Probe& p = State();
    if (!p.enabled) return;
    Record(p, name, min, max, text);
    NoteFocus(p, name);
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
    char line[128];
    std::snprintf(line, sizeof line, "%llu %lld %lld %lld %lld\n", p.frames, p.built_wall_us,
                  p.built_us - p.frame_start_us, MicrosecondsOf(CLOCK_MONOTONIC) - p.built_us, p.slept_us);
    p.writer->LogLine(line);
    p.slept_us = 0;
}

void ProbeFrameEnd() {
    Probe& p = State();
    if (!p.enabled) return;
    char head[160];
    // What this frame took as input, so a test can tell that the mouse has
    // arrived, or a button is held, before its next step.
    const ImGuiIO& io = ImGui::GetIO();
    const bool inside = io.MousePos.x > -1e6f && io.MousePos.y > -1e6f;
    std::snprintf(head, sizeof head, "frame %llu\nmouse %.0f %.0f %d %d\nwindow %.0f %.0f\nfont_min %.2f\n", ++p.frames,
                  inside ? io.MousePos.x : -1.0f, inside ? io.MousePos.y : -1.0f, io.MouseDown[0] ? 1 : 0,
                  io.WantTextInput ? 1 : 0, io.DisplaySize.x, io.DisplaySize.y, p.font_min);
    std::string focus;
    if (!p.focus.empty()) focus = "focus " + p.focus + "\n";
    p.writer->Frame(head + focus + p.frame);
    p.frame.clear();
    p.focus.clear();
    p.font_min = 0.0f;
    p.built_us = MicrosecondsOf(CLOCK_MONOTONIC);
    p.built_wall_us = MicrosecondsOf(CLOCK_REALTIME);
}
