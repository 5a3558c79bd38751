// Mod updates against a local server: the version kept in the registry, the
// notice when the catalogue has another one, and the update button that
// replaces the installed folder and puts an enabled mod back into use.
#include "app/startup.h"
#include "config/ini_file.h"
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/download_manager.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "mods/mod_update.h"
#include "mods/pending_enable.h"
#include "mods/registry.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/close_dialog.h"
#include "mods/ui/conflict_dialog.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/ui_harness.h"
#include "support/zip_writer.h"
#include "ui/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

using namespace DownloadManager;
namespace fs = std::filesystem;

namespace {

std::string Noise(size_t n) {
    std::mt19937 random(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

std::string Catalogue(const std::string& version, const std::string& link) {
    return "[pack]\nname = Pack\nversion = " + version + "\ndownload_link = " + link + "\n";
}

constexpr const char* kEnabledPack = "appdata/mods/Pack";

class ModUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        mod_dir = "appdata\\mods\\";
        fs::create_directories("appdata/mods");
        fs::create_directories("available_addons");
        launcher_settings.mods_ini_link = server.Url("/mods_descr.ini");
        launcher_settings.mods_images_link = server.Url("/previews/");
        catalogue_view.shown = true;
        Tasks::NameFrameThread();  // this thread is the frame thread
    }
    void TearDown() override {
        EndBackgroundWork();
    }

    // One frame as the shell draws it: results first, then the panel and
    // the conflict dialog. Returns the text drawn.
    std::string Frame() {
        Tasks::DrainFrameTasks();
        Tasks::NameFrameThread();
        return ui.TextOfFrame(ImVec2(1600, 900), [] {
            DrawModsManager();
            if (conflict_pending) DrawConflictDialog();
        });
    }

    // Frames until `done` holds (or 60 s pass: only a hang takes that long).
    template <class Done>
    bool FramesUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Frame();
        return true;
    }

    void Load() {
        ASSERT_TRUE(StartCatalogueLoad());
        ASSERT_TRUE(FramesUntil([] { return !CatalogueLoadRunning() && !CatalogueListPending(); }));
        ASSERT_EQ(catalogue.size(), 1u);
        catalogue_view.selected_mod = 0;
        catalogue_view.show_details = true;
        Frame();
    }

    // Presses a button of the details pane and waits for the task it starts.
    void PressInDetails(const char* key) {
        const std::string details = HeadlessUi::ChildWindowName("Test", "##mod_details");
        const ImGuiID id = HeadlessUi::ItemId(details, ToUtf8(LookupText(key)));
        ASSERT_NE(id, 0u);
        ui.Activate(id);
        Frame();
        Frame();
        ASSERT_TRUE(HeadlessUi::WasActivated(id)) << key;
        Tasks::WaitForWorkers();
    }

    // v1.0 downloaded through the view and enabled: the state a player is in
    // when the catalogue moves on.
    void InstallAndEnableVersion10() {
        server.Serve("/v1/Pack.zip", ZipBytes({{"Pack/old.txt", "old"}, {"Pack/shared.txt", "1.0"}}));
        server.Serve("/mods_descr.ini", Catalogue("1.0", server.Url("/v1/Pack.zip")));
        Load();
        PressInDetails("ui_launcher_download");
        ASSERT_TRUE(FramesUntil([] { return fs::exists("available_addons/Pack/old.txt"); }));
        ASSERT_EQ(DownloadedVersionOf("pack"), "1.0");
        Tick("Pack", true);
        ASSERT_TRUE(fs::exists(kEnabledPack));
    }

    // The player ticks (or unticks) the mod's box, and the move is done.
    void Tick(const std::string& name, bool on) {
        Frame();
        InstalledMod* record = nullptr;
        for (InstalledMod& mod : installed_mods)
            if (mod.name == name) record = &mod;
        ASSERT_NE(record, nullptr) << name;
        ASSERT_TRUE(SetModEnabled(*record, on));
        ASSERT_TRUE(FramesUntil([] { return mod_jobs.busy_mod.empty(); }));
    }

    std::string Notice() const { return UpdateNoticeText("1.0", "1.1"); }

    TempGameFolder game;
    LocalHttpServer server;
    HeadlessUi ui{1600, 900};
};

TEST(UpdateNotice, NamesBothVersionsInTheShippedLanguages) {
    // The English file is UTF-8 and keeps the arrow; the Russian one is
    // Windows-1251, which has none.
    const std::pair<const char*, const char*> cases[] = {
        {"eng", "update available: v1.2 \xE2\x86\x92 v1.3"},
        {"rus", "\xD0\xB4\xD0\xBE\xD1\x81\xD1\x82\xD1\x83\xD0\xBF\xD0\xBD\xD0\xBE "
                "\xD0\xBE\xD0\xB1\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5: v1.2 -> v1.3"},
    };
    for (const auto& [lang, shown] : cases) {
        StartAfresh("config/localisation");
        CurrentLanguage = lang;
        {
            const GameRootAt demo(std::string(VELMORA_SOURCE_DIR) + "/demo");
            EnsureTextTable();
        }
        EXPECT_EQ(ToUtf8(UpdateNoticeText("1.2", "1.3")), shown) << lang;
    }
    StartAfresh("config/localisation");
}

TEST(UpdateFolders, TheNewVersionIsEnabledWhereTheOldOneWas) {
    using List = std::vector<std::string>;
    const struct {
        List disabled, installed, again;
    } cases[] = {
        {{}, {"Pack"}, {}},                            // not in use: stays disabled
        {{"Pack"}, {"Pack"}, {"Pack"}},
        {{"Core"}, {"Core", "Extras"}, {"Core"}},      // only what was in use
        {{"Pack_v1"}, {"Pack_v2"}, {"Pack_v2"}},       // renamed: the mod was in use
    };
    for (const auto& c : cases) EXPECT_EQ(FoldersToEnableAfterUpdate(c.disabled, c.installed), c.again);
}

TEST_F(ModUpdateTest, RegistriesOfEveryVersionLoadUnchanged) {
    server.Serve("/mods_descr.ini", Catalogue("1.1", "http://127.0.0.1:1/Pack.zip"));
    const struct {
        const char* registry;
        bool downloaded;
        const char* recorded;
        bool update;
    } cases[] = {
        // Written before versions were kept: downloaded, nothing to compare.
        {"[DownloadedModsStatus]\npack = true\n\n", true, "", false},
        {"[DownloadedModsStatus]\npack = true\n\n[DownloadedModsFolders]\npack = Pack\n\n", true, "", false},
        {"[DownloadedModsStatus]\npack = true\n\n[DownloadedModsVersion]\npack = 1.1\n\n", true, "1.1", false},
        {"[DownloadedModsStatus]\npack = true\n\n[DownloadedModsVersion]\npack = 1.0\n\n", true, "1.0", true},
        {"[DownloadedModsStatus]\npack = true\n\n[DownloadedModsVersion]\npack = \n\n", true, "", false},
        // A version without the download is no update either.
        {"[DownloadedModsStatus]\n\n[DownloadedModsVersion]\npack = 1.0\n\n", false, "1.0", false},
    };
    for (const auto& c : cases) {
        game.Write(kRegistryPath, c.registry);
        Load();
        ASSERT_FALSE(catalogue.empty());
        const DownloadableMod& mod = catalogue[0];
        EXPECT_EQ(mod.status->downloaded, c.downloaded) << c.registry;
        EXPECT_EQ(mod.status->recorded_version, c.recorded) << c.registry;
        EXPECT_EQ(UpdateAvailable(mod), c.update) << c.registry;
        const std::string text = Frame();
        EXPECT_EQ(text.find(ToUtf8(Notice())) != std::string::npos, c.update) << text;
        EXPECT_EQ(text.find(ToUtf8(LookupText("ui_launcher_update"))) != std::string::npos, c.update) << text;
        EXPECT_EQ(game.Read(kRegistryPath), c.registry);  // read, never rewritten
    }
}

TEST_F(ModUpdateTest, RecordingAVersionKeepsAnOlderRegistryAsItWas) {
    game.Write(kRegistryPath, "[DownloadedModsStatus]\nold = true\n\n[Other]\nkeep = 1\n\n");
    EXPECT_TRUE(RecordDownloadedVersion("new", "2.0"));
    IniFile registry;
    ASSERT_TRUE(registry.Load(kRegistryPath));
    EXPECT_TRUE(registry.GetBool(kRegistrySection, "old", false));
    EXPECT_EQ(registry.GetString("Other", "keep", ""), "1");
    EXPECT_EQ(DownloadedVersionOf("new"), "2.0");
    EXPECT_EQ(DownloadedVersionOf("old"), "");
    EXPECT_FALSE(RecordDownloadedVersion("new", "2.1\n[DownloadedModsStatus]"));  // would forge a line
    EXPECT_EQ(DownloadedVersionOf("new"), "2.0");
}

TEST_F(ModUpdateTest, UpdateReplacesTheFolderAndEnablesTheModAgain) {
    InstallAndEnableVersion10();
    server.Serve("/v2/Pack.zip", ZipBytes({{"Pack/new.txt", "new"}, {"Pack/shared.txt", "1.1"}}));
    server.Serve("/mods_descr.ini", Catalogue("1.1", server.Url("/v2/Pack.zip")));
    Load();
    EXPECT_TRUE(UpdateAvailable(catalogue[0]));
    EXPECT_NE(Frame().find(ToUtf8(Notice())), std::string::npos);

    PressInDetails("ui_launcher_update");
    ASSERT_TRUE(FramesUntil([] {
        return fs::exists(std::string(kEnabledPack) + "/new.txt") && mod_jobs.busy_mod.empty();
    }));
    EXPECT_FALSE(fs::exists(std::string(kEnabledPack) + "/old.txt"));
    EXPECT_EQ(game.Read(std::string(kEnabledPack) + "/shared.txt"), "1.1");
    EXPECT_FALSE(fs::exists("available_addons/Pack"));  // no second copy
    EXPECT_FALSE(fs::exists(kPendingEnablePath)) << "finished, yet kept for the next start";
    EXPECT_EQ(DownloadedVersionOf("pack"), "1.1");
    EXPECT_EQ(InstalledFoldersOf("pack"), std::vector<std::string>{"Pack"});
    EXPECT_TRUE(catalogue[0].status->downloaded);
    EXPECT_FALSE(UpdateAvailable(catalogue[0]));
    EXPECT_EQ(Frame().find(ToUtf8(Notice())), std::string::npos);
}

TEST_F(ModUpdateTest, UpdateOfADisabledModLeavesItDisabled) {
    InstallAndEnableVersion10();
    Tick("Pack", false);
    ASSERT_FALSE(fs::exists(kEnabledPack));
    server.Serve("/v2/Pack.zip", ZipBytes({{"Pack/new.txt", "new"}}));
    server.Serve("/mods_descr.ini", Catalogue("1.1", server.Url("/v2/Pack.zip")));
    Load();
    PressInDetails("ui_launcher_update");
    ASSERT_TRUE(FramesUntil([] { return fs::exists("available_addons/Pack/new.txt"); }));
    for (int i = 0; i < 5; ++i) Frame();
    Tasks::WaitForWorkers();
    Frame();
    EXPECT_FALSE(fs::exists("available_addons/Pack/old.txt"));
    EXPECT_FALSE(fs::exists(kEnabledPack));
}

TEST_F(ModUpdateTest, FailedUpdateKeepsTheOldVersionEnabled) {
    std::string broken = ZipBytes({{"Pack/new.txt", Noise(20000)}});
    broken.resize(broken.size() / 2);  // extraction fails after the old folder was moved aside
    const struct {
        const char* name;
        std::function<void(LocalHttpServer&)> serve;
    } cases[] = {
        {"not found", [](LocalHttpServer& s) { s.Remove("/v2/Pack.zip"); }},
        {"broken archive", [&](LocalHttpServer& s) { s.Serve("/v2/Pack.zip", broken); }},
    };
    InstallAndEnableVersion10();
    for (const auto& c : cases) {
        c.serve(server);
        server.Serve("/mods_descr.ini", Catalogue("1.1", server.Url("/v2/Pack.zip")));
        Load();
        PressInDetails("ui_launcher_update");
        for (int i = 0; i < 5; ++i) Frame();
        Tasks::WaitForWorkers();
        const std::string text = Frame();
        EXPECT_EQ(game.Read(std::string(kEnabledPack) + "/old.txt"), "old") << c.name;
        EXPECT_FALSE(fs::exists("available_addons/Pack")) << c.name;
        EXPECT_FALSE(fs::exists(kPendingEnablePath)) << c.name;
        EXPECT_EQ(DownloadedVersionOf("pack"), "1.0") << c.name;
        EXPECT_TRUE(catalogue[0].status->downloaded) << c.name;
        EXPECT_TRUE(catalogue[0].status->job.Snapshot().failure) << c.name;
        // Still offered: the player may try again.
        EXPECT_NE(text.find(ToUtf8(Notice())), std::string::npos) << c.name;
    }
}

TEST_F(ModUpdateTest, ReEnablingChecksForConflictsFirst) {
    InstallAndEnableVersion10();
    // Another enabled mod that the new version collides with.
    game.Write("appdata/mods/Other/Textures/Sky.dds", "other");
    server.Serve("/v2/Pack.zip", ZipBytes({{"Pack/textures/sky.dds", "new"}}));
    server.Serve("/mods_descr.ini", Catalogue("1.1", server.Url("/v2/Pack.zip")));
    Load();
    PressInDetails("ui_launcher_update");
    ASSERT_TRUE(FramesUntil([] { return conflict_pending; }));
    EXPECT_EQ(pending_mod, "Pack");
    EXPECT_EQ(pending_conflicts.count("Other"), 1u);
    // Waiting for the player's answer, the new version is not in use yet,
    // and the next start asks again if the launcher is closed meanwhile:
    // closing does not wait for the answer.
    EXPECT_TRUE(fs::exists("available_addons/Pack/textures/sky.dds"));
    EXPECT_FALSE(fs::exists(kEnabledPack));
    EXPECT_EQ(PendingEnables(), std::vector<std::string>{"Pack"});
    EXPECT_FALSE(UpdateStillFinishing());
    keep_running = true;
    RequestWindowClose();
    EXPECT_FALSE(keep_running);
    keep_running = true;
}

// The launcher closed (or was killed) after an update had taken the old
// version out of use and before the new one was enabled again: the next
// start finishes it, and a conflict found then is asked about then.
TEST_F(ModUpdateTest, AnUpdateLeftUnfinishedIsFinishedAtTheNextStart) {
    SetDisplayBoundsSource([] { return DisplaySize{1920, 1080}; });
    SetMessageSink([](const std::string&, const std::string&) {});
    struct Case {
        const char* what;
        bool conflict;
    };
    for (const Case c : {Case{"nothing in the way", false}, Case{"a conflict with another enabled mod", true}}) {
        SCOPED_TRACE(c.what);
        ResetLauncherState();
        std::error_code ec;
        for (const char* folder : {"available_addons", "appdata", "LauncherFiles"}) fs::remove_all(folder, ec);
        game.Write("available_addons/Pack/textures/sky.dds", "new");
        if (c.conflict) game.Write("appdata/mods/Other/textures/sky.dds", "other");
        game.Write(kPendingEnablePath, "Pack\n");
        ASSERT_TRUE(FirstFrameInit());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto settled = [&] {
            return c.conflict ? conflict_pending : fs::exists(kEnabledPack) && !fs::exists(kPendingEnablePath);
        };
        while (!settled() && std::chrono::steady_clock::now() < until) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (c.conflict) {
            ASSERT_TRUE(conflict_pending);
            EXPECT_EQ(pending_mod, "Pack");
            EXPECT_EQ(PendingEnables(), std::vector<std::string>{"Pack"});
            EXPECT_FALSE(fs::exists(kEnabledPack));
        } else {
            EXPECT_EQ(game.Read(std::string(kEnabledPack) + "/textures/sky.dds"), "new");
            EXPECT_FALSE(fs::exists(kPendingEnablePath));
        }
    }
    SetMessageSink(nullptr);
}

// Closing while the new version's enabling still runs here waits for it, as
// for a download.
TEST_F(ModUpdateTest, ClosingWaitsForAnUpdatesEnablingToFinish) {
    game.Write("available_addons/Pack/a.txt", "new");
    AddPendingEnables({"Pack"});
    installed_mods = ListInstalledMods();
    mod_jobs.busy_mod = "Other";  // a job of the player's runs: the enabling waits for it
    EnableAgainAfterUpdate({"Pack"});
    EXPECT_TRUE(UpdateStillFinishing());
    EnableAgainAfterUpdate({});  // another download ends, with nothing to enable
    EXPECT_TRUE(UpdateStillFinishing()) << "another download's end forgot this update's enabling";
    keep_running = true;
    RequestWindowClose();
    EXPECT_TRUE(keep_running);
    EXPECT_TRUE(close_dialog.open);
    CloseWhenDownloadsFinish();
    mod_jobs.busy_mod.clear();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (keep_running && std::chrono::steady_clock::now() < until) {
        Frame();
        ui.Frame([] { DrawCloseDialog(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(keep_running) << "the launcher never closed";
    EXPECT_TRUE(fs::exists(kEnabledPack));
    EXPECT_FALSE(fs::exists(kPendingEnablePath));
    keep_running = true;
}

}  // namespace
