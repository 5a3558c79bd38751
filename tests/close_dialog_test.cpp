// Closing the window while a download runs: the question, and both answers,
// against a real throttled download.
#include "config/localisation.h"
#include "core/tasks.h"
#include "mods/download_manager.h"
#include "mods/ui/close_dialog.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/ui_harness.h"
#include "ui/navigation.h"
#include "ui/window.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace DownloadManager;
namespace fs = std::filesystem;

namespace {

// Each test starts with keep_running true and a fresh close dialog, and serves a 400,000-byte body
// in 4096-byte chunks with 10 ms between them: about 98 chunks, so roughly a second of transfer.
class CloseDialogTest : public testing::Test {
protected:
    void SetUp() override {
        keep_running = true;
        close_dialog = CloseDialogState{};
        fs::create_directories("available_addons");
        // The body opens with a zip signature so its first bytes read as an archive.
        file->body = "PK\x03\x04" + std::string(400000, 'z');
        file->chunk = 4096;
        file->pause_ms = 10;  // far longer than the test
        server.ServeResumable("/Slow.zip", file);
    }
    void TearDown() override {
        // Background work ends before the task system is reset, so no worker outlives it.
        // keep_running and close_dialog are restored because the tests change those globals.
        EndBackgroundWork();
        StartAfresh("core/tasks");
        keep_running = true;
        close_dialog = CloseDialogState{};
    }
    void StartDownload() {
        // Waits for the first received bytes, so the download is running when the close is
        // requested.
        ASSERT_TRUE(DownloadFileAsync(server.Url("/Slow.zip"), "available_addons/Slow.zip", "slow", status));
        while (status->job.Snapshot().bytes_received == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Draw() { ui.Frame([] { DrawCloseDialog(); }); }
    // The first frame draws the buttons so the item exists to activate. The two frames after it
    // let the activation act and the popup close.
    void Press(const char* key) {
        Draw();
        // The button's id joins the dialog's scope with the localised label, so the key must match
        // the text shown.
        ui.Activate(HeadlessUi::ItemId("##close_with_downloads", ToUtf8(LookupText(key))));
        Draw();
        Draw();
    }

    TempGameFolder game;
    LocalHttpServer server;
    HeadlessUi ui;
    // Shared with the server, which reads pause_ms while serving. That is why a test can change it
    // mid-transfer.
    std::shared_ptr<ResumableFile> file = std::make_shared<ResumableFile>();
    std::shared_ptr<ModStatus> status = std::make_shared<ModStatus>();
};

TEST_F(CloseDialogTest, WithoutDownloadsTheWindowClosesAtOnce) {
    // With no download running, the close takes effect at once and the question never opens.
    RequestWindowClose();
    EXPECT_FALSE(keep_running);
    EXPECT_FALSE(close_dialog.open);
}

TEST_F(CloseDialogTest, CancellingClosesAndKeepsThePartialArchive) {
    StartDownload();
    RequestWindowClose();
    EXPECT_TRUE(keep_running);
    EXPECT_TRUE(close_dialog.open);
    Press("ui_launcher_close_cancel_downloads");
    EXPECT_FALSE(keep_running);
    // Lets the cancelled task finish and publish its outcome before the checks.
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    EXPECT_FALSE(status->downloaded);
    EXPECT_EQ(status->job.Snapshot().phase, JobPhase::cancelled);
    EXPECT_GT(fs::file_size("available_addons/Slow.zip"), 0u);
}

TEST_F(CloseDialogTest, WaitingKeepsTheWindowUntilTheDownloadEnds) {
    StartDownload();
    RequestWindowClose();
    Press("ui_launcher_close_when_done");
    EXPECT_FALSE(close_dialog.open);
    EXPECT_TRUE(keep_running);
    // Without the pause, the rest of the body arrives at once and the download can end.
    file->pause_ms = 0;
    Tasks::WaitForWorkers();
    // One frame lets the dialog see the finished download and end the loop.
    Draw();
    EXPECT_FALSE(keep_running);
    EXPECT_FALSE(status->job.Snapshot().cancel_requested);
}

// With a controller: the question opens on "close when done" (nothing is
// lost by it), and B closes the question, leaving the launcher open and the
// download running.
TEST_F(CloseDialogTest, BackLeavesTheLauncherOpenAndTheDownloadRunning) {
    ImGui::GetIO().KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;  // ImGui's keyboard navigation needs it
    EnableNavigation();
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasGamepad;
    const auto frame = [this](bool back_held) {
        // Cancel is ImGui's back input, B on a controller.
        ImGui::GetIO().NavInputs[ImGuiNavInput_Cancel] = back_held ? 1.0f : 0.0f;
        ui.Frame([] {
            BeginNavigationFrame();
            DrawCloseDialog();
            EndNavigationFrame();
        });
    };
    // Two held frames, then two released frames, make one press and release.
    const auto press_back = [&] {
        frame(true);
        frame(true);
        frame(false);
        frame(false);
    };
    StartDownload();
    RequestWindowClose();
    // Two frames let the popup open and take its default focus.
    frame(false);
    frame(false);
    EXPECT_EQ(GImGui->NavId, HeadlessUi::ItemId("##close_with_downloads", ToUtf8(LookupText("ui_launcher_close_when_done"))));
    press_back();  // the first press only shows the focus
    EXPECT_TRUE(close_dialog.open);
    press_back();
    EXPECT_FALSE(close_dialog.open);
    EXPECT_FALSE(close_dialog.close_when_done);
    EXPECT_TRUE(keep_running);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    EXPECT_FALSE(status->job.Snapshot().cancel_requested);
}

}  // namespace
