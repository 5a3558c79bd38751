// The UI probe's lines about the fit of the layout, read back from the file
// it writes: a caption its button cuts, an item scrolled out of its list,
// the area drawn on and the smallest font.
#include "platform/ui_probe.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"
#include "ui/style.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The probe's writer thread has written the frame numbered `frame`.
std::string WaitForFrame(const std::string& path, int frame) {
    const std::string head = "frame " + std::to_string(frame) + "\n";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const std::string text = ReadAll(path);
        if (text.rfind(head, 0) == 0 || std::chrono::steady_clock::now() > give_up) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

namespace {

// A window with two captioned buttons (the first far too narrow for its
// caption) and a list of 20 rows in the small font that shows about three.
void DrawWindow() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("probe test");
    ImGui::Button("Download mods", ImVec2(60, 30));
    ProbeControl("narrow", "Download mods");
    ImGui::Button("OK##same caption", ImVec2(100, 30));  // wide enough; the id is no caption
    ProbeControl("wide", "OK##same caption", "shown");
    ImGui::PushFont(SmallFont);
    ImGui::BeginChild("list", ImVec2(200, 60), true);
    for (int i = 0; i < 20; ++i) {
        ImGui::Button(("row " + std::to_string(i)).c_str(), ImVec2(120, 20));
        ProbeItem("row:" + std::to_string(i));
    }
    ImGui::EndChild();
    ImGui::PopFont();
    ImGui::End();
}

}  // namespace

TEST(UiProbe, SaysWhatDoesNotFit) {
    TempDir dir;
    const std::string path = (dir.path() / "probe.txt").string();
    // Read once, at the probe's first use in this process.
    setenv("VELMORA_UI_PROBE", path.c_str(), 1);
    ASSERT_TRUE(ProbeActive());
    HeadlessUi ui;

    ui.Frame(DrawWindow);
    ProbeFrameEnd();
    const std::string first = WaitForFrame(path, 1);
    ASSERT_EQ(first.rfind("frame 1\n", 0), 0u) << first;
    EXPECT_NE(first.find("\nwindow 1920 1080\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nfont_min 17.00\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nclip narrow\nnarrow "), std::string::npos) << first;
    EXPECT_EQ(first.find("clip wide"), std::string::npos) << first;
    EXPECT_NE(first.find("\nwide "), std::string::npos) << first;
    EXPECT_NE(first.find(" shown\n"), std::string::npos) << first;

    // From its second frame on the list knows its height and scrolls: the
    // rows below its bottom are scrolled out, the first ones are not.
    ui.Frame(DrawWindow);
    ProbeFrameEnd();
    const std::string second = WaitForFrame(path, 2);
    ASSERT_EQ(second.rfind("frame 2\n", 0), 0u) << second;
    EXPECT_EQ(second.find("scrolled row:0\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\nscrolled row:19\nrow:19 "), std::string::npos) << second;
    EXPECT_EQ(second.find("scrolled narrow"), std::string::npos) << second;

    // The keyboard's focus on a captioned control is named like any item's.
    ui.Frame([] {
        DrawWindow();
        ImGui::Begin("probe test");
        ImGui::SetFocusID(ImGui::GetID("OK##same caption"), ImGui::GetCurrentWindow());
        ImGui::End();
    });
    ProbeFrameEnd();
    ui.Frame(DrawWindow);
    ProbeFrameEnd();
    const std::string focused = WaitForFrame(path, 4);
    EXPECT_NE(focused.find("\nfocus wide\n"), std::string::npos) << focused;
}
