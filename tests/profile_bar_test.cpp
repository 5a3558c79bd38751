// The profile bar and what it starts: a switch refused while the game runs,
// the conflict question before a switch (giving up changes nothing), the new
// profile's switches and text applied after one, the active profile's record
// following the boxes and switches, and the dialogs' refusals.
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "mods/registry.h"
#include "mods/ui/conflict_dialog.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/message_box.h"
#include "profiles/profile.h"
#include "profiles/profile_jobs.h"
#include "profiles/ui/profile_bar.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"
#include "ui/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Display(const char* key) { return ToUtf8(LookupText(key)); }

class ProfileBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_data_root = "appdata\\";
        mod_dir = "appdata\\mods\\";
        SetMessageSink([this](const std::string&, const std::string& text) { messages.push_back(text); });
        // A: Weather enabled. Two mods wait that share a file.
        game.Write("appdata/mods/Weather/gamedata/w.ltx", "weather");
        game.Write("available_addons/Alpha/gamedata/shared.ltx", "alpha");
        game.Write("available_addons/Beta/gamedata/shared.ltx", "beta");
        game.Write("appdata/savedgames/a1.sav", "save A");
        game.Write("appdata/user.ltx", "renderer renderer_r2\r\n");
        ASSERT_TRUE(RecordDownload("alpha_pack", "2.0", {"Alpha"}));
        ASSERT_TRUE(EnsureDefaultProfile({}, ""));
        // B: both waiting mods (Alpha recorded at an older version), its own
        // switches and text, a save and user.ltx kept aside.
        b = Profile{NewProfileKey(), "B", {{"Alpha", "alpha_pack", "1.0", ""}, {"Beta", "", "", ""}},
                    {true, false, true}, "-nointro"};
        ASSERT_TRUE(WriteProfile(b));
        game.Write("appdata/profiles/" + b.key + "/savedgames/b1.sav", "save B");
        game.Write("appdata/profiles/" + b.key + "/user.ltx", "renderer renderer_r4\r\n");
        installed_mods = ListInstalledMods();
        ReadProfilesForScreen();
    }
    void TearDown() override {
        // A job still running would write into whatever folder is current next.
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
        ForgetRunningEngine();
        SetMessageSink(nullptr);
    }

    // As the main screen draws it: the panel, the dialogs, then the record.
    void Frame() {
        ui.Frame([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1600, 900));
            ImGui::Begin(kLauncherWindowName);
            DrawModsManager();
            if (conflict_pending) DrawConflictDialog();
            if (profile_jobs.switch_pending) DrawProfileConflictDialog();
            FollowActiveProfile();
            ImGui::End();
        });
    }

    // Work runs on a worker; its answer arrives at a frame's start.
    void Settle() {
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
        Frame();
    }

    void Press(const std::string& window, const std::string& caption) {
        const ImGuiID id = HeadlessUi::ItemId(window, caption);
        ASSERT_NE(id, 0u);
        ui.Press(window, id, [this] { Frame(); });
        EXPECT_TRUE(HeadlessUi::WasActivated(id)) << caption;
    }

    // The game's own files (the launcher's records left out).
    Files GameFiles() const {
        Files files = ReadTree(game.path(), true);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("LauncherFiles", 0) == 0 ? files.erase(it) : std::next(it);
        return files;
    }

    bool EnabledOnScreen(const std::string& name) const {
        for (const InstalledMod& m : installed_mods)
            if (m.name == name && m.enabled) return true;
        return false;
    }

    TempGameFolder game;
    HeadlessUi ui;
    std::vector<std::string> messages;
    Profile b;
};

TEST_F(ProfileBarTest, ASwitchIsRefusedWhileTheGameRunsWithItsMessage) {
    const Files before = GameFiles();
    RecordRunningEngine(getpid());
    Frame();
    EXPECT_FALSE(StartProfileSwitch(b.key));
    EXPECT_TRUE(mod_jobs.busy_mod.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], Display("ui_launcher_game_running_refused"));
    Settle();
    EXPECT_EQ(GameFiles(), before);
    EXPECT_EQ(ActiveProfileKey(), "p1");
    EXPECT_FALSE(profile_jobs.switch_pending);
}

// The target's mods share a file: the dialog asks. "Cancel" leaves every
// file and the active profile as they were; "enable anyway" switches, and
// the new profile's switches and text are applied where the launcher keeps
// them.
TEST_F(ProfileBarTest, SharedFilesAskFirstAndGivingUpChangesNothing) {
    const struct {
        const char* button;
        bool switched;
    } cases[] = {{"ui_launcher_mods_manager_cancel", false}, {"ui_launcher_mods_manager_force", true}};
    const Files before = GameFiles();
    const std::string a_record = game.Read("LauncherFiles/ModsManager/profiles/p1.profile");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        messages.clear();
        Frame();
        ASSERT_TRUE(StartProfileSwitch(b.key));
        EXPECT_EQ(mod_jobs.busy_mod, kProfileJobName);
        Settle();
        ASSERT_TRUE(profile_jobs.switch_pending);
        ASSERT_EQ(profile_jobs.pending_conflicts.count("Beta"), 1u);
        EXPECT_EQ(profile_jobs.pending_conflicts.at("Beta").at(0).path, "gamedata/shared.ltx");
        // Alpha's installed version (2.0) is not the one B recorded: named, not a block.
        EXPECT_EQ(profile_jobs.changed_mods, std::vector<std::string>{"Alpha"});
        EXPECT_EQ(GameFiles(), before) << "nothing moves while the player decides";
        Frame();
        Press(Display("ui_launcher_mods_conflict"), Display(c.button));
        Settle();
        EXPECT_FALSE(profile_jobs.switch_pending);
        EXPECT_TRUE(messages.empty());
        if (!c.switched) {
            EXPECT_EQ(GameFiles(), before);
            EXPECT_EQ(ActiveProfileKey(), "p1");
            EXPECT_EQ(game.Read("LauncherFiles/ModsManager/profiles/p1.profile"), a_record);
            continue;
        }
        EXPECT_EQ(ActiveProfileKey(), b.key);
        EXPECT_EQ(profile_jobs.active_key, b.key);
        EXPECT_EQ(game.Read("appdata/savedgames/b1.sav"), "save B");
        EXPECT_EQ(game.Read("appdata/user.ltx"), "renderer renderer_r4\r\n");
        EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/Alpha"));
        EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/Beta"));
        EXPECT_TRUE(fs::exists(game.path() / "available_addons/Weather"));
        // The installed list was read again, the launch choices applied.
        EXPECT_TRUE(EnabledOnScreen("Alpha"));
        EXPECT_TRUE(EnabledOnScreen("Beta"));
        EXPECT_FALSE(EnabledOnScreen("Weather"));
        EXPECT_TRUE(game_launch.switches.lua_dbg);
        EXPECT_FALSE(game_launch.switches.jpg_screenshots);
        EXPECT_TRUE(game_launch.switches.no_prefetch);
        EXPECT_EQ(launcher_settings.custom_user_key, "-nointro");
        EXPECT_NE(game.Read("launcher.ini").find("custom_user_key = -nointro"), std::string::npos);
        // Nothing else to record: the new profile's file is left as it was.
        EXPECT_TRUE(mod_jobs.busy_mod.empty());
    }
}

// Ticking a box changes the active profile's mods; changing a switch or the
// extra text changes the profile too; frames without a change write nothing.
TEST_F(ProfileBarTest, TheActiveProfilesRecordFollowsThePlayer) {
    const auto record = [] { return ReadProfile(ActiveProfileKey()).value_or(Profile{}); };
    const auto folders = [&] {
        std::vector<std::string> names;
        for (const ProfileMod& m : record().mods) names.push_back(m.folder);
        return names;
    };
    ASSERT_EQ(folders(), std::vector<std::string>{"Weather"});
    Frame();
    Frame();
    EXPECT_TRUE(mod_jobs.busy_mod.empty()) << "no change, no record written";

    const std::string list = HeadlessUi::ChildWindowName(kLauncherWindowName, Display("ui_launcher_mods_manager"));
    Press(list, "Alpha");
    Settle();  // the enabling
    Settle();  // the record
    EXPECT_EQ(folders(), (std::vector<std::string>{"Alpha", "Weather"}));
    EXPECT_EQ(record().mods[0].id, "alpha_pack");
    EXPECT_EQ(record().mods[0].version, "2.0");

    Press(list, "Weather");
    Settle();
    Settle();
    EXPECT_EQ(folders(), std::vector<std::string>{"Alpha"});

    game_launch.switches.jpg_screenshots = true;
    launcher_settings.custom_user_key = "-smap";
    Frame();
    Settle();
    EXPECT_TRUE(record().switches.jpg_screenshots);
    EXPECT_EQ(record().extra, "-smap");
    EXPECT_EQ(folders(), std::vector<std::string>{"Alpha"});
    Frame();
    EXPECT_TRUE(mod_jobs.busy_mod.empty());
}

// A box ticked before the switch shows where its folder is after it: the
// list is read as the disk has it, not as the player last left the box.
TEST_F(ProfileBarTest, TheBoxesShowTheNewProfilesModsAfterASwitch) {
    Frame();
    Press(HeadlessUi::ChildWindowName(kLauncherWindowName, Display("ui_launcher_mods_manager")), "Alpha");
    Settle();
    Settle();
    ASSERT_TRUE(fs::exists(game.path() / "appdata/mods/Alpha"));
    const Profile empty{NewProfileKey(), "Empty", {}, {}, ""};
    ASSERT_TRUE(WriteProfile(empty));
    ReadProfilesForScreen();
    ASSERT_TRUE(StartProfileSwitch(empty.key));
    Settle();
    ASSERT_EQ(ActiveProfileKey(), empty.key);
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/Alpha"));
    EXPECT_FALSE(EnabledOnScreen("Alpha"));
    EXPECT_FALSE(EnabledOnScreen("Weather"));
}

TEST_F(ProfileBarTest, TheDialogsRefuseWhatCannotBeDone) {
    Frame();
    // A name another profile has, or none: the dialog stays and says why.
    const struct {
        ProfileDialog dialog;
        const char* name;
    } refused[] = {{ProfileDialog::create, "B"}, {ProfileDialog::create, ""}, {ProfileDialog::rename, "B"},
                   {ProfileDialog::create, "two\nlines"}};
    for (const auto& c : refused) {
        OpenProfileDialog(c.dialog);
        profile_bar.name = c.name;
        ConfirmProfileDialog();
        EXPECT_TRUE(profile_bar.refused) << c.name;
        EXPECT_EQ(profile_bar.dialog, c.dialog);
        EXPECT_TRUE(mod_jobs.busy_mod.empty());
    }
    CancelProfileDialog();
    // The active profile cannot go: picked, the dialog refuses.
    OpenProfileDialog(ProfileDialog::remove);
    EXPECT_EQ(profile_bar.remove_key, b.key) << "another profile is offered first";
    profile_bar.remove_key = "p1";
    ConfirmProfileDialog();
    EXPECT_TRUE(profile_bar.refused);
    EXPECT_TRUE(ReadProfile("p1").has_value());
    CancelProfileDialog();
    EXPECT_EQ(profile_jobs.profiles.size(), 2u);
}

// New (a copy of the active one), rename, delete, through the bar's buttons.
TEST_F(ProfileBarTest, NewRenameAndDeleteThroughTheBar) {
    Frame();
    Press(kLauncherWindowName, Display("ui_launcher_profile_new"));
    ASSERT_EQ(profile_bar.dialog, ProfileDialog::create);
    profile_bar.name = "Big pack";
    EXPECT_TRUE(profile_bar.copy_active);
    Frame();
    Press("##profile_dialog", Display("ui_launcher_profile_create"));
    Settle();
    EXPECT_EQ(profile_bar.dialog, ProfileDialog::none);
    ASSERT_EQ(profile_jobs.profiles.size(), 3u);
    const Profile made = profile_jobs.profiles.back();
    EXPECT_EQ(made.name, "Big pack");
    ASSERT_EQ(made.mods.size(), 1u);
    EXPECT_EQ(made.mods[0].folder, "Weather");
    EXPECT_EQ(game.Read("appdata/profiles/" + made.key + "/savedgames/a1.sav"), "save A");

    Press(kLauncherWindowName, Display("ui_launcher_profile_rename"));
    EXPECT_EQ(profile_bar.name, "Default");
    profile_bar.name = "Vanilla";
    Frame();
    Press("##profile_dialog", Display("ui_launcher_profile_rename"));
    Settle();
    EXPECT_EQ(ReadProfile("p1").value_or(Profile{}).name, "Vanilla");

    Press(kLauncherWindowName, Display("ui_launcher_profile_delete"));
    profile_bar.remove_key = made.key;
    Frame();
    Press("##profile_dialog", Display("ui_launcher_profile_delete"));
    Settle();
    EXPECT_FALSE(ReadProfile(made.key).has_value());
    EXPECT_FALSE(fs::exists(game.path() / ("appdata/profiles/" + made.key)));
    EXPECT_EQ(profile_jobs.profiles.size(), 2u);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
