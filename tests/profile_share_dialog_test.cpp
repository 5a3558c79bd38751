// The share dialog with a controller: it opens on its close button, D-pad up
// reaches "copy", A puts the code on the clipboard, and B closes it; the
// import's field reads a pasted code into its plan.
#include "config/localisation.h"
#include "core/tasks.h"
#include "profiles/ui/profile_share_dialog.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"
#include "ui/navigation.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

namespace {

class ShareDialog : public testing::Test {
protected:
    void SetUp() override {
        Tasks::NameFrameThread();
        ImGui::GetIO().KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;  // ImGui's keyboard navigation needs it
        EnableNavigation();
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasGamepad;
    }
    void TearDown() override {
        EndBackgroundWork();
        StartAfresh("core/tasks");
    }
    // One frame with the controller's inputs held as given.
    void Frame(ImGuiNavInput held = ImGuiNavInput_COUNT) {
        for (float& input : ImGui::GetIO().NavInputs) input = 0.0f;
        if (held != ImGuiNavInput_COUNT) ImGui::GetIO().NavInputs[held] = 1.0f;
        ui.Frame([] {
            BeginNavigationFrame();
            DrawProfileShareDialog();
            EndNavigationFrame();
        });
    }
    // A press and its release, each seen by two frames.
    void Press(ImGuiNavInput input) {
        Frame(input);
        Frame(input);
        Frame();
        Frame();
    }
    static ImGuiID Control(const char* key, const char* probe) {
        return HeadlessUi::ItemId("##profile_share", ToUtf8(LookupText(key)) + "##" + probe);
    }

    TempGameFolder game;
    HeadlessUi ui;
};

TEST_F(ShareDialog, AControllerCopiesTheCodeAndCloses) {
    ASSERT_TRUE(WriteProfile({"p1", "Evening", {{"Weather", "weather", "1.2", ""}}, {}, ""}));
    OpenProfileExport("p1");
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    ASSERT_EQ(profile_share_dialog.exported.error, ShareError::none);
    Frame();
    Frame();
    EXPECT_EQ(GImGui->NavId, Control("ui_launcher_share_close", "share.close")) << "the safe choice has the focus";
    Press(ImGuiNavInput_DpadUp);  // the first press only shows the focus
    Press(ImGuiNavInput_DpadUp);
    EXPECT_EQ(GImGui->NavId, Control("ui_launcher_share_copy", "share.copy"));
    ImGui::SetClipboardText("");
    Press(ImGuiNavInput_Activate);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), profile_share_dialog.exported.code);
    EXPECT_EQ(DecodeProfileCode(ImGui::GetClipboardText()).profile->name, "Evening");
    Press(ImGuiNavInput_Cancel);
    EXPECT_EQ(profile_share_dialog.mode, ProfileShareDialogState::Mode::closed);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

TEST_F(ShareDialog, TheImportFieldPlansWhatIsPastedAndRefusesWhatIsDamaged) {
    OpenProfileImport();
    const SharedProfile shared{"http://h/m.ini", "Friends", {{"weather", "1.2", ""}}};
    const std::string code = ProfileCode(shared);
    const struct {
        std::string pasted;
        ShareError error;
        size_t lines;
    } cases[] = {
        {code, ShareError::none, 1},
        {code.substr(0, code.size() - 4), ShareError::damaged, 0},
        {"VLP7:" + code.substr(5), ShareError::newer_format, 0},
        {"no/such/file.txt", ShareError::not_found, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        SetProfileImportText(c.pasted);
        Frame();
        EXPECT_EQ(ProfileImportRead().error, c.error);
        EXPECT_EQ(ProfileImportPlan().lines.size(), c.lines);
        if (c.error != ShareError::none) {
            EXPECT_FALSE(ImportPastedProfile()) << "nothing to import";
        }
    }
    Press(ImGuiNavInput_Cancel);  // the first press only shows the focus
    EXPECT_EQ(profile_share_dialog.mode, ProfileShareDialogState::Mode::importing);
    Press(ImGuiNavInput_Cancel);
    EXPECT_EQ(profile_share_dialog.mode, ProfileShareDialogState::Mode::closed);
}

}  // namespace
