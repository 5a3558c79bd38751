// Checking an installed mod's files from the installed view: the check runs
// on a worker while the row says so, its answer shows under the row, and
// "download again" repairs the mod through the catalogue entry's own
// download, never reusing a kept archive that failed its hash.
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/tasks.h"
#include "mods/archive.h"
#include "mods/catalogue.h"
#include "mods/download_manager.h"
#include "mods/installed_mods.h"
#include "mods/kept_downloads.h"
#include "mods/manifest.h"
#include "mods/mod_jobs.h"
#include "mods/mod_moves.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/mod_check_view.h"
#include "mods/ui/mods_manager_screen.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/ui_harness.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

class ModCheckViewTest : public testing::Test {
protected:
    void SetUp() override {
        mod_dir = "appdata\\mods\\";
        fs::create_directories("appdata/mods");
        fs::create_directories("available_addons");
        fs::create_directories("LauncherFiles/ModsManager");
        ASSERT_TRUE(WriteTestZip("Lamps.zip", {{"Lamps/gamedata/a.ltx", "alpha", kZipDeflate},
                                               {"Lamps/gamedata/sub/b.dds", std::string(3000, 'b'), kZipDeflate}}));
        archive = game.Read("Lamps.zip");
        InstallOptions options;
        options.entry_id = "lamps";
        options.archive_sha256 = {Sha256Hex(archive)};
        ASSERT_TRUE(InstallArchives({"Lamps.zip"}, options).ok);
        installed_mods = ListInstalledMods();
    }
    void TearDown() override {
        ForgetRunningEngine();
        EndBackgroundWork();
    }

    std::string Draw() { return ui.TextOfFrame(ImVec2(1200, 900), DrawModsManager); }
    static std::string List() { return HeadlessUi::ChildWindowName("Test", "ui_launcher_mods_manager"); }

    void Press(const std::string& label) {
        Draw();  // the list as it is now, so the item has its id
        const ImGuiID id = HeadlessUi::ItemId(List(), label);
        ASSERT_NE(id, 0u) << label;
        ui.Activate(id);
        // The activation asked for in one frame reaches the item in the next.
        for (int frame = 0; frame < 2; ++frame) {
            GImGui->NavWindow = ImGui::FindWindowByName(List().c_str());
            GImGui->NavId = id;
            Draw();
        }
        EXPECT_TRUE(HeadlessUi::WasActivated(id)) << label;
    }

    // Presses the row's check button; the next frame says it checks (the
    // answer reaches the frame only through the queue), then the answer.
    std::string Check(size_t row = 0) {
        Press("ui_launcher_mods_check##check" + std::to_string(row));
        EXPECT_NE(Draw().find("ui_launcher_mods_checking"), std::string::npos);
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
        return Draw();
    }

    TempGameFolder game;
    HeadlessUi ui;
    std::string archive;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ModCheckViewTest, TheAnswerShowsUnderTheRowOfTheModChecked) {
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> shown;
    } cases[] = {
        {"as installed", [] {}, {"ui_launcher_mods_check_whole"}},
        {"enabled since", [] { ASSERT_TRUE(EnableMod("Lamps")); }, {"ui_launcher_mods_check_whole"}},
        {"a file edited and one deleted",
         [this] {
             game.Write("appdata/mods/Lamps/gamedata/a.ltx", "alphA");
             fs::remove("appdata/mods/Lamps/gamedata/sub/b.dds");
         },
         {"ui_launcher_mods_check_differs", "ui_launcher_mods_check_missing Lamps/gamedata/sub/b.dds",
          "ui_launcher_mods_check_changed Lamps/gamedata/a.ltx", "ui_launcher_mods_repair"}},
    };
    for (const auto& c : cases) {
        c.change();
        installed_mods = ListInstalledMods();
        const std::string text = Check();
        for (const std::string& part : c.shown) EXPECT_TRUE(Has(text, part)) << c.what << "\n" << text;
        EXPECT_EQ(Has(text, "ui_launcher_mods_repair"), c.shown.size() > 1) << c.what << "\n" << text;
    }
}

TEST_F(ModCheckViewTest, AModPlacedByHandCannotBeChecked) {
    game.Write("available_addons/Handmade/gamedata/x.ltx", "x");
    installed_mods = ListInstalledMods();
    ASSERT_EQ(installed_mods.size(), 2u);
    const size_t row = installed_mods[0].name == "Handmade" ? 0 : 1;
    const std::string text = Check(row);
    EXPECT_TRUE(Has(text, "ui_launcher_mods_check_unrecorded")) << text;
    EXPECT_FALSE(Has(text, "ui_launcher_mods_repair")) << text;
}

// The catalogue is not loaded yet: the repair loads it, then starts the
// entry's download as its own button would, and the catalogue view shows
// it. A complete kept download whose bytes were replaced would be answered
// 304 and fail its hash; it is removed first and the archive fetched whole.
TEST_F(ModCheckViewTest, DownloadAgainRepairsThroughTheCatalogueEntry) {
    LocalHttpServer server;
    auto file = std::make_shared<ResumableFile>();
    file->body = archive;
    server.ServeResumable("/Lamps.zip", file);
    server.Serve("/mods_descr.ini", "[lamps]\nname = Lamps\ndownload_link = " + server.Url("/Lamps.zip") +
                                        "\nsha256 = " + Sha256Hex(archive) + "\n");
    launcher_settings.mods_ini_link = server.Url("/mods_descr.ini");
    launcher_settings.mods_images_link = server.Url("/p/");
    const std::string kept = DownloadFolderFor("lamps") + "/Lamps.zip";
    fs::create_directories(DownloadFolderFor("lamps"));
    ASSERT_TRUE(DownloadManager::DownloadPart(server.Url("/Lamps.zip"), kept, nullptr, nullptr));
    game.Write(kept, std::string(archive.size(), 'x'));

    game.Write("available_addons/Lamps/gamedata/a.ltx", "alphA");
    fs::remove("available_addons/Lamps/gamedata/sub/b.dds");
    const std::string text = Check();
    EXPECT_TRUE(Has(text, "ui_launcher_mods_check_archive Lamps.zip")) << text;

    Press("ui_launcher_mods_repair");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto done = [] {
        return !DownloadManager::catalogue.empty() &&
               DownloadManager::catalogue[0].status->job.Snapshot().phase == JobPhase::done;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        Tasks::DrainFrameTasks();
        Draw();
    }
    ASSERT_EQ(DownloadManager::catalogue.size(), 1u);
    const auto record = DownloadManager::catalogue[0].status->job.Snapshot();
    EXPECT_EQ(record.phase, JobPhase::done) << ReasonWords(record.failure);
    EXPECT_TRUE(catalogue_view.shown);
    EXPECT_EQ(catalogue_view.selected_mod, 0);
    EXPECT_EQ(game.Read("available_addons/Lamps/gamedata/a.ltx"), "alpha");
    EXPECT_EQ(game.Read("available_addons/Lamps/gamedata/sub/b.dds"), std::string(3000, 'b'));
    for (const httplib::Headers& headers : server.HeadersOf("GET", "/Lamps.zip"))
        EXPECT_EQ(HeaderValue(headers, "If-None-Match"), "") << "a kept archive that failed its hash was asked about";
    EXPECT_FALSE(mod_jobs.last_check) << "the old answer went with the repair";
}

// A catalogue that does not list the entry: nothing is downloaded, and the
// answer says why under the row.
TEST_F(ModCheckViewTest, AModTheCatalogueDoesNotListCannotBeDownloadedAgain) {
    DownloadManager::DownloadableMod other;
    other.id = "other";
    other.name = "Other";
    DownloadManager::catalogue = {other};
    fs::remove("available_addons/Lamps/gamedata/a.ltx");
    Check();
    Press("ui_launcher_mods_repair");
    const std::string text = Draw();
    EXPECT_TRUE(Has(text, "ui_launcher_mods_repair_not_listed")) << text;
    EXPECT_FALSE(catalogue_view.shown);
    EXPECT_FALSE(JobActive(DownloadManager::catalogue[0].status->job.Snapshot().phase));
    EXPECT_FALSE(DownloadManager::CatalogueListPending()) << "the list here was used as it is";
}

TEST_F(ModCheckViewTest, ARepairIntoTheRunningGamesFoldersIsRefused) {
    ASSERT_TRUE(EnableMod("Lamps"));
    installed_mods = ListInstalledMods();
    fs::remove("appdata/mods/Lamps/gamedata/a.ltx");
    RecordRunningEngine(getpid());
    ASSERT_TRUE(GameRunning());
    const std::string text = Check();  // reading changes nothing: it is not refused
    EXPECT_TRUE(Has(text, "ui_launcher_mods_check_missing Lamps/gamedata/a.ltx")) << text;
    // Said twice: the list's own line, and beside the refused button.
    const std::string refused = "ui_launcher_game_running_refused";
    const size_t first = text.find(refused);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(refused, first + 1), std::string::npos) << text;
    EXPECT_TRUE(RepairWaitsForGame());
    EXPECT_FALSE(RepairCheckedMod());
    EXPECT_TRUE(mod_repair.entries.empty());
    EXPECT_FALSE(DownloadManager::CatalogueListPending()) << "nothing was started";
    ForgetRunningEngine();
    EXPECT_FALSE(RepairWaitsForGame());
}

}  // namespace
