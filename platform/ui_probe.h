#pragma once
// A test hook for the end-to-end tests: when the environment variable
// VELMORA_UI_PROBE names a file, the rectangles of the items that the screens
// label with ProbeItem() are written there after every frame, one line
// "name x0 y0 x1 y1 [text]" each, in window coordinates, after a first line
// "frame N" and a line "mouse X Y BUTTON TEXT_INPUT" (the mouse as this frame
// saw it, -1 -1 when it is outside; 1 while the left button is held; 1 while
// a text field takes the keyboard), then, when one of the labelled items has
// the keyboard's or controller's navigation focus, a line "focus NAME" with
// that item's name (whether or not its highlight is drawn yet: it shows from
// the first key or button press). The tests read it to click the real
// window only once the launcher has seen each step of a click, and to see
// that frames keep coming. Beside it, in the same file name + ".frames", one
// line "N END BUILD PRESENT SLEPT" is appended per frame, in microseconds:
// when it was built (wall clock), how long building it took on the frame
// thread (from ProbeFrameStart), how long drawing and presenting it took
// after that (the GPU's work, llvmpipe's under Xvfb), and how long the loop
// slept in its event wait, idle, before the frame. A benchmark reads the
// gaps between frames from it and tells the launcher's own work from the
// GPU's and from idleness. Without the variable nothing is
// recorded.
//
// Lines for the fit of the layout (the screens' sizes follow the UI scale):
// "window W H" after the mouse line: the area drawn on, in the same pixels;
// "font_min PX": the smallest font size of the items recorded in the frame
// (0 when none was); "clip NAME" before an item's own line when ProbeControl
// found its caption (the current font, the style's frame padding on both
// sides) wider or taller than the item, or ProbeCut was told a label runs
// past the edge of what its window shows; "scrolled NAME" before an item's own
// line when it lies partly or wholly outside the visible part of the list it
// was drawn in (a window that scrolls), i.e. it is scrolled out of view.
#include <imgui.h>

#include <string>

// Whether the probe records anything (the variable is set). Call sites ask
// first, so a launcher without it never builds the names and texts:
//     if (ProbeActive()) ProbeItem("installed:" + mod.name, state);
bool ProbeActive();

// Records the rectangle of the last drawn item under `name`, with an optional
// text (a caption the test may check).
void ProbeItem(const std::string& name, const std::string& text = std::string());

// Records the last drawn item as ProbeItem does (with `text`), for a control
// that shows `caption` inside its frame (a button: the text ImGui was given,
// an id after "##" left out), and says whether the caption fits it.
void ProbeControl(const std::string& name, const std::string& caption, const std::string& text = std::string());

// The item about to be recorded under `name` shows a text its window cuts
// off at its edge (a label beside a control): a "clip NAME" line.
void ProbeCut(const std::string& name);

// Records an arbitrary rectangle (pictures drawn on a draw list, the frame of
// a control without its label).
void ProbeRect(const std::string& name, ImVec2 min, ImVec2 max, const std::string& text = std::string());

// Called by the frame loop once per frame: before it starts a frame (after the
// event wait), after the frame was built, and after it was presented.
void ProbeFrameStart();
void ProbeFrameEnd();
void ProbeFramePresented();

// Called by the frame loop with the time it slept idle in its event wait.
void ProbeLoopSlept(long long microseconds);
