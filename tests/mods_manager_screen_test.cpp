/*
 * Drives the mods manager panel headlessly through ImGui frames: ticking a box moves a mod's
 * folder between available_addons and appdata/mods, a conflict with an enabled mod opens a dialog
 * whose buttons force or cancel that move, and uninstalling asks first. Each test writes folders
 * into a temporary game folder, reads them with ListInstalledMods, draws frames and presses items
 * by their ImGui ids. It then waits for the workers and drains the frame tasks before checking
 * files and the installed_mods records. State such as conflict_pending, mod_jobs and close_dialog
 * is shared with the screen's code, so some tests reset it themselves.
 */
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/installed_mods.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_jobs.h"
#include "mods/mod_moves.h"
#include "mods/registry.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/close_dialog.h"
#include "mods/ui/conflict_dialog.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/message_box.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"
#include "ui/window.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// Item ids are hashed from the drawn labels, so a test finds an item by the same localised UTF-8
// text the screen draws.
std::string Display(const char* key) { return ToUtf8(LookupText(key)); }

// A descriptor limit under which only `free` more files can be opened
// (descriptors are handed out lowest first, so holes count too).
rlim_t LimitLeavingFreeDescriptors(int free) {
    // Walks descriptors upward from 0 and counts each closed one (F_GETFD fails) until `free` are
    // counted, then returns one past the last. Example: with 0, 1, 2 and 4 open and free = 2, the
    // walk counts 3 and then 5, ends with fd = 6, and a limit of 6 leaves exactly 3 and 5 to open.
    int fd = 0;
    for (int left = free; left > 0; ++fd)
        if (fcntl(fd, F_GETFD) == -1) --left;
    return static_cast<rlim_t>(fd);
}

class ModsManagerScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Enabled mods are expected under appdata/mods in the game folder, so the mod directory is
        // set before anything is listed.
        mod_dir = "appdata\\mods\\";
        // Only the text is kept, not the caption; tests check how many messages arrived and what
        // they contain.
        SetMessageSink([this](const std::string&, const std::string& text) { messages.push_back(text); });
    }
    // The sink captures this fixture, so it is removed before the fixture and its vector are
    // destroyed.
    void TearDown() override { SetMessageSink(nullptr); }

    // The main screen's order: the panel, then the dialog after it; the shell
    // draws the close question after the window.
    void Frame(bool with_close_question = false) {
        // The conflict dialog is drawn inside the launcher window after the panel, and the close
        // question after End, so popups stack as they do on the real screen.
        ui.Frame([with_close_question] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1600, 900));
            ImGui::Begin(kLauncherWindowName);
            DrawModsManager();
            if (conflict_pending) DrawConflictDialog();
            ImGui::End();
            if (with_close_question) DrawCloseDialog();
        });
    }

    // The activation asked for in one frame reaches the item in the next.
    void Press(const std::string& window, ImGuiID id) {
        // A zero id would match no item, so pressing it could never prove anything.
        ASSERT_NE(id, 0u);
        ui.Press(window, id, [this] { Frame(); });
        EXPECT_TRUE(HeadlessUi::WasActivated(id));
    }

    // The checkboxes and uninstall buttons live in this child window, so their ids are hashed
    // inside it rather than inside the launcher window.
    static std::string List() { return HeadlessUi::ChildWindowName(kLauncherWindowName, Display("ui_launcher_mods_manager")); }

    // The box's work runs on a worker; its answer arrives at a frame's start.
    static void Settle() {
        // Waiting comes first so that the worker's result is already queued when the frame tasks
        // are drained; the other order could drain an empty queue.
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
    }

    // Presses without settling, so a test can look at the screen while the move is still running
    // on its worker.
    void TickOnly(const std::string& label) { Press(List(), HeadlessUi::ItemId(List(), label)); }
    // Press, let the job finish and deliver its answer, then one frame so the panel draws the
    // result.
    void Tick(const std::string& label) {
        TickOnly(label);
        Settle();
        Frame();
    }

    void Mod(const std::string& where, const std::string& file) { game.Write(where + "/" + file, "data"); }

    // Takes the first record with that name; when names repeat, tests use row indices instead. A
    // missing name is reported as a failure.
    bool Enabled(const std::string& name) const {
        for (const InstalledMod& m : installed_mods)
            if (m.name == name) return m.enabled;
        ADD_FAILURE() << "no record " << name;
        return false;
    }

    TempGameFolder game;
    HeadlessUi ui;
    std::vector<std::string> messages;
};

TEST_F(ModsManagerScreenTest, TickingEnablesAndUntickingDisables) {
    Mod("available_addons/alpha", "a.txt");
    installed_mods = ListInstalledMods();
    Frame();
    Tick("alpha");
    EXPECT_TRUE(Enabled("alpha"));
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/alpha/a.txt"));
    EXPECT_FALSE(conflict_pending);
    Tick("alpha");
    EXPECT_FALSE(Enabled("alpha"));
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/alpha/a.txt"));
}

TEST_F(ModsManagerScreenTest, ConflictDialogForcesOrCancels) {
    struct Case {
        const char* button;
        bool moved;
        bool ticked;
    };
    // Both answers run in one fixture, so the folders are cleared at the start of each pass.
    for (const Case& c : {Case{"ui_launcher_mods_manager_force", true, true},
                          Case{"ui_launcher_mods_manager_cancel", false, false}}) {
        SCOPED_TRACE(c.button);
        std::error_code ec;
        fs::remove_all(game.path() / "available_addons", ec);
        fs::remove_all(game.path() / "appdata", ec);
        // The enabled base mod and the patch share shared/x.ltx, which is what makes the conflict.
        Mod("appdata/mods/base", "shared/x.ltx");
        Mod("available_addons/patch", "shared/x.ltx");
        Mod("available_addons/patch", "own.ltx");
        installed_mods = ListInstalledMods();
        Frame();
        Tick("patch");
        ASSERT_TRUE(conflict_pending);
        EXPECT_EQ(pending_mod, "patch");
        // The first spelling is the new mod's path, the second the enabled mod's, as the
        // case-differing test below shows.
        EXPECT_EQ(pending_conflicts, (ConflictMap{{"base", {SharedFile{"shared/x.ltx", "shared/x.ltx"}}}}));
        EXPECT_TRUE(Enabled("patch"));  // ticked while the dialog decides
        EXPECT_TRUE(fs::exists(game.path() / "available_addons/patch"));

        const std::string dialog = Display("ui_launcher_mods_conflict");
        Frame();
        ImGuiWindow* popup = ImGui::FindWindowByName(dialog.c_str());
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->Active);
        // The dialog is 580 by 420 and centred across the 1600-wide window: (1600 − 580) × 0.5 =
        // 510.
        EXPECT_EQ(popup->Size.x, 580.0f);
        EXPECT_EQ(popup->Size.y, 420.0f);
        EXPECT_EQ(popup->Pos.x, (1600.0f - 580.0f) * 0.5f);

        // Force leaves the box ticked and moves own.ltx into appdata/mods; cancel unticks it and
        // leaves the folder where it was.
        Press(dialog, HeadlessUi::ItemId(dialog, Display(c.button)));
        Settle();
        EXPECT_FALSE(conflict_pending);
        EXPECT_TRUE(pending_conflicts.empty());
        EXPECT_EQ(Enabled("patch"), c.ticked);
        EXPECT_EQ(fs::exists(game.path() / "appdata/mods/patch/own.ltx"), c.moved);
        EXPECT_EQ(fs::exists(game.path() / "available_addons/patch/own.ltx"), !c.moved);
        Frame();
        EXPECT_FALSE(ImGui::FindWindowByName(dialog.c_str())->Active);
    }
}

// The window closed (downloads running) while the conflict question is open:
// the second question waits until the first is answered, instead of the two
// closing each other on every frame so that neither can be answered.
TEST_F(ModsManagerScreenTest, AQuestionAskedWhileAnotherIsOpenWaitsItsTurn) {
    Mod("available_addons/patch", "a.ltx");
    installed_mods = ListInstalledMods();
    // The conflict state is set directly, so no worker runs and the dialog opens on the next
    // frame.
    conflict_pending = true;
    pending_mod = "patch";
    pending_conflicts = {{"base", {SharedFile{"a.ltx", "a.ltx"}}}};
    const auto open_popups = [] {
        std::vector<std::string> names;
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
            names.push_back(popup.Window ? popup.Window->Name : "(opening)");
        return names;
    };
    const std::string conflict = Display("ui_launcher_mods_conflict");
    const std::string close = "##close_with_downloads";
    // Two frames let the conflict popup open before the close question is asked for.
    Frame(true);
    Frame(true);
    // The close question is asked for while the conflict is still open; for four frames only the
    // conflict may stay on the popup stack.
    close_dialog.open = true;
    for (int i = 0; i < 4; ++i) {
        Frame(true);
        EXPECT_EQ(open_popups(), std::vector<std::string>{conflict}) << "frame " << i;
    }
    // Answered: the conflict goes, the close question takes its place.
    ui.Activate(HeadlessUi::ItemId(conflict, Display("ui_launcher_mods_manager_cancel")));
    // Frames for the answer to close the conflict and for the close question to open in its place.
    for (int i = 0; i < 4; ++i) Frame(true);
    EXPECT_FALSE(conflict_pending);
    EXPECT_EQ(open_popups(), std::vector<std::string>{close});
    // Shared state, reset so that the open close question does not reach later tests.
    close_dialog = CloseDialogState{};
}

// A job whose work throws (a thread that cannot be had, a file-system error
// nobody expected) still frees the boxes.
TEST_F(ModsManagerScreenTest, AJobThatThrowsStillFreesTheBoxes) {
    Mod("available_addons/alpha", "a.txt");
    installed_mods = ListInstalledMods();
    Frame();
    // Forcing a copy makes the move call before_copying_file, which throws here.
    mod_jobs.moves.always_copy = true;
    mod_jobs.moves.before_copying_file = [](const fs::path&) -> bool { throw std::runtime_error("unexpected"); };
    Tick("alpha");
    // The options are restored before the checks, so a failed expectation cannot leave the
    // throwing hook set.
    mod_jobs.moves = MoveOptions{};
    EXPECT_TRUE(mod_jobs.busy_mod.empty());
    EXPECT_FALSE(Enabled("alpha"));  // read again: the folder never left
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/alpha/a.txt"));
}

TEST_F(ModsManagerScreenTest, SameNameInBothPlacesGivesTwoIndependentBoxes) {
    Mod("available_addons/twin", "a.txt");
    Mod("appdata/mods/twin", "b.txt");
    installed_mods = ListInstalledMods();
    ASSERT_EQ(installed_mods.size(), 2u);
    // Two records share a name, but each needs its own label, or both boxes would share one id.
    ASSERT_NE(ModCheckboxLabel(0), ModCheckboxLabel(1));
    Frame();
    const size_t enabled_index = installed_mods[0].enabled ? 0 : 1;
    // The enabled twin cannot move back because available_addons/twin already exists, so its
    // folder stays put.
    Tick(ModCheckboxLabel(enabled_index));  // untick the enabled one: its move back fails (name taken)
    EXPECT_FALSE(installed_mods[enabled_index].enabled);
    EXPECT_FALSE(installed_mods[1 - enabled_index].enabled);  // the other box did not change
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/twin/b.txt"));
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/twin/a.txt"));
}

// Folder names that ImGui would read as ids ("###x" in both): each box still
// acts on its own folder.
TEST_F(ModsManagerScreenTest, NamesWithAnIdMarkStillGetABoxOfTheirOwn) {
    // ImGui hashes only the text after "###", so both names alone would give the id of "x".
    Mod("available_addons/A###x", "a.txt");
    Mod("available_addons/B###x", "b.txt");
    installed_mods = ListInstalledMods();
    ASSERT_EQ(installed_mods.size(), 2u);
    Frame();
    // The listing order is not assumed; the row is found by name.
    const size_t b = installed_mods[0].name == "B###x" ? 0 : 1;
    Tick(ModCheckboxLabel(b));
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/B###x/b.txt"));
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/A###x/a.txt"));
}

TEST_F(ModsManagerScreenTest, DownloadButtonSwitchesToTheCatalogueOnlyWhenEnabled) {
    // Port 9 refuses the connection at once, so a catalogue fetch fails fast instead of hanging.
    launcher_settings.mods_ini_link = "http://127.0.0.1:9/mods_descr.ini";  // refused at once
    launcher_settings.enable_download_manager = false;
    Frame();
    const ImGuiID button = HeadlessUi::ItemId(kLauncherWindowName, Display("ui_launcher_download_mods"));
    // Activation is asked for while the button is disabled; it is not drawn, so it is never
    // activated.
    ui.Activate(button);
    Frame();
    Frame();
    EXPECT_FALSE(HeadlessUi::WasActivated(button));  // not drawn
    EXPECT_FALSE(catalogue_view.shown);

    launcher_settings.enable_download_manager = true;
    Frame();
    Press(kLauncherWindowName, button);
    EXPECT_TRUE(catalogue_view.shown);
}

TEST_F(ModsManagerScreenTest, BoxesWaitWhileAMoveRunsOnAWorker) {
    Mod("available_addons/alpha", "a.txt");
    Mod("available_addons/beta", "b.txt");
    installed_mods = ListInstalledMods();
    mod_jobs.moves.always_copy = true;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // The hook blocks the worker until release is set, which keeps alpha's move running while beta
    // is tried.
    mod_jobs.moves.before_copying_file = [&](const fs::path&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return true;
    };
    Frame();
    TickOnly("alpha");
    EXPECT_EQ(mod_jobs.busy_mod, "alpha");
    EXPECT_TRUE(Enabled("alpha"));  // the box shows the player's choice at once
    // A click on beta while alpha moves leaves beta unticked, and the direct call refuses as well.
    ui.Activate(HeadlessUi::ItemId(List(), "beta"));
    Frame();
    Frame();
    EXPECT_FALSE(Enabled("beta"));  // disabled while alpha moves
    EXPECT_FALSE(SetModEnabled(installed_mods[1], true));
    {
        // The flag is set under the lock before notifying, so the waiting predicate cannot miss
        // it.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    Settle();
    EXPECT_TRUE(mod_jobs.busy_mod.empty());
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/alpha/a.txt"));
    EXPECT_FALSE(fs::exists(game.path() / "appdata/mods/beta"));
}

TEST_F(ModsManagerScreenTest, ACheckThatCannotWalkAFolderStopsTheEnablingAndSaysWhy) {
    Mod("available_addons/patch", "x.ltx");
    // The base mod is nested more than 60 folders deep, so walking it needs more descriptors than
    // the tightened limit leaves free.
    std::string deep = "appdata/mods/base/deep";
    for (int i = 0; i < 60; ++i) deep += "/d";
    Mod(deep, "leaf.ltx");
    installed_mods = ListInstalledMods();
    Frame();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = LimitLeavingFreeDescriptors(20);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    TickOnly("patch");
    // The limit is restored after the workers finish but before draining, so the answer and its
    // message are handled with the normal limit.
    Tasks::WaitForWorkers();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    Tasks::DrainFrameTasks();
    EXPECT_FALSE(conflict_pending);
    EXPECT_FALSE(Enabled("patch"));
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/patch/x.ltx"));
    // Exactly one message, carrying the localised check-failed text.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(Display("ui_launcher_mods_check_failed")), std::string::npos) << messages[0];
}

TEST_F(ModsManagerScreenTest, UninstallAsksThenRemovesTheFolderAndItsRegistryEntries) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Mod("available_addons/old", "a.txt");
        Mod("appdata/mods/on", "b.txt");
        // The registry maps each id to its folder; uninstalling old must drop both of its lines
        // and keep on_id.
        game.Write(kRegistryPath, "[DownloadedModsStatus]\nold_id = true\non_id = true\n\n"
                                  "[DownloadedModsFolders]\nold_id = old\non_id = on\n\n");
        installed_mods = ListInstalledMods();
        Frame();
        const std::string remove = Display("ui_launcher_mods_uninstall");
        // Only the disabled mod has the button (rows: "old" 0, "on" 1).
        const ImGuiID enabled_button = HeadlessUi::ItemId(List(), remove + "##uninstall1");
        ui.Activate(enabled_button);
        Frame();
        Frame();
        EXPECT_FALSE(HeadlessUi::WasActivated(enabled_button));
        EXPECT_TRUE(mods_manager.confirm_uninstall.empty());

        Press(List(), HeadlessUi::ItemId(List(), remove + "##uninstall0"));
        EXPECT_EQ(mods_manager.confirm_uninstall, "old");
        Frame();
        const std::string popup = "##uninstall_confirm";
        ASSERT_NE(ImGui::FindWindowByName(popup.c_str()), nullptr);
        EXPECT_TRUE(fs::exists(game.path() / "available_addons/old"));  // nothing before the answer
        // The confirming button reuses the uninstall label.
        Press(popup, HeadlessUi::ItemId(popup, Display(yes ? "ui_launcher_mods_uninstall" : "ui_launcher_mods_manager_cancel")));
        Settle();
        Frame();
        EXPECT_TRUE(mods_manager.confirm_uninstall.empty());
        EXPECT_EQ(fs::exists(game.path() / "available_addons/old"), !yes);
        EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/on/b.txt"));
        // After yes only "on" is still listed.
        EXPECT_EQ(installed_mods.size(), yes ? 1u : 2u);
        const std::string registry = game.Read(kRegistryPath);
        EXPECT_EQ(registry.find("old_id") == std::string::npos, yes) << registry;
        EXPECT_NE(registry.find("on_id = true"), std::string::npos) << registry;
        EXPECT_TRUE(messages.empty());
        std::error_code ec;
        // Cleared so that the next pass starts from the same folders.
        fs::remove_all(game.path() / "available_addons", ec);
        fs::remove_all(game.path() / "appdata", ec);
    }
}

TEST_F(ModsManagerScreenTest, ConflictDialogShowsBothSpellingsOfOneFile) {
    // Paths that differ only in letter case still count as one shared file.
    Mod("appdata/mods/base", "gamedata/Textures/A.dds");
    Mod("available_addons/patch", "Gamedata/textures/a.dds");
    installed_mods = ListInstalledMods();
    Frame();
    Tick("patch");
    ASSERT_TRUE(conflict_pending);
    EXPECT_EQ(pending_conflicts,
              (ConflictMap{{"base", {SharedFile{"Gamedata/textures/a.dds", "gamedata/Textures/A.dds"}}}}));
    Frame();
    const std::string dialog = Display("ui_launcher_mods_conflict");
    Press(dialog, HeadlessUi::ItemId(dialog, Display("ui_launcher_mods_manager_force")));
    Settle();
    // The forced move keeps the patch's own spelling of the path.
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/patch/Gamedata/textures/a.dds"));
}

}  // namespace
