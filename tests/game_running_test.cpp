// While the game runs (started by this launcher or by any other of the game
// folder, also one that has quit since), nothing the engine is using
// changes: no mod moves in or out of its folder, no shader cache removal, no
// installation into an enabled mod (an update of one waits for the game to
// end). Downloads and new or disabled mods go on.
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "core/tasks.h"
#include "mods/archive.h"
#include "mods/download_manager.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "mods/mod_update.h"
#include "mods/mod_moves.h"
#include "mods/mod_uninstall.h"
#include "mods/registry.h"
#include "screens/main_screen.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A game some launcher of the folder started: a real process, recorded the
// way a launcher records the engine, then left to that launcher (which may
// have quit since): this process did not start it.
class RunningGame {
public:
    RunningGame() {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) pause();
        }
        fs::create_directories(fs::path(kRunningEnginePath).parent_path());
        // Its start time as the record keeps it (read until the child is there).
        std::string start;
        for (int i = 0; i < 1000 && start.empty(); ++i) start = ProcessStartTime(pid_);
        std::ofstream(kRunningEnginePath) << pid_ << " " << start << "\n";
    }
    ~RunningGame() { End(); }
    pid_t pid() const { return pid_; }
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

template <typename F>
bool WaitFor(F condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class GameRunningTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_dir = "appdata\\mods\\";
        app_data_root = "appdata\\";
        Tasks::NameFrameThread();
    }
    void TearDown() override {
        EndBackgroundWork();
        StartAfresh("core/tasks");
    }
    fs::path Addons() const { return game.path() / "available_addons"; }
    fs::path Mods() const { return game.path() / "appdata/mods"; }
    TempGameFolder game;
};

TEST_F(GameRunningTest, TheRecordCountsOnlyForThatVeryProcess) {
    EXPECT_FALSE(GameRunning());
    RunningGame running;
    EXPECT_TRUE(GameRunning()) << "a game started by another launcher";
    const std::string record = game.Read(kRunningEnginePath);

    struct Case {
        const char* what;
        std::string text;
        bool running;
    };
    const std::string start = ProcessStartTime(running.pid());
    const Case cases[] = {
        {"the same process", std::to_string(running.pid()) + " " + start + "\n", true},
        {"its id now names a process started at another time", std::to_string(running.pid()) + " 1\n", false},
        {"no such process", "999999999 " + start + "\n", false},
        {"not a record", "running\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game.Write(kRunningEnginePath, c.text);
        EXPECT_EQ(GameRunning(), c.running);
    }
    game.Write(kRunningEnginePath, record);
    // A launcher that did not record it never removes another's record.
    ForgetRunningEngine();
    EXPECT_TRUE(GameRunning());
    running.End();
    EXPECT_FALSE(GameRunning()) << "the game has ended";
}

TEST_F(GameRunningTest, WhatTheRunningEngineUsesIsNotChanged) {
    WriteTree(Addons() / "disabled", {{"d.txt", "d"}});
    WriteTree(Mods() / "enabled", {{"e.txt", "e"}});
    WriteTree(game.path() / "appdata/shaders_cache", {{"s.bin", "s"}});
    RunningGame running;

    EXPECT_FALSE(EnableMod("disabled"));
    EXPECT_FALSE(DisableMod("enabled"));
    EXPECT_FALSE(StartShadersCacheRemoval());
    Tasks::WaitForWorkers();
    EXPECT_TRUE(fs::exists(game.path() / "appdata/shaders_cache/s.bin"));

    // Into an enabled mod: refused. A new mod, or a disabled one: installed.
    struct Case {
        const char* what;
        Files archive;
        bool installed;
    };
    const Case cases[] = {
        {"a file for an enabled mod", {{"enabled/e2.txt", "new"}}, false},
        {"a new mod", {{"fresh/f.txt", "f"}}, true},
        {"a file for a disabled mod", {{"disabled/d2.txt", "new"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipWriterEntry> entries;
        for (const auto& [path, data] : c.archive) entries.push_back({path, data});
        ASSERT_TRUE(WriteTestZip("mod.zip", entries));
        testing::internal::CaptureStdout();
        const InstallResult result = InstallArchives({"mod.zip"}, InstallOptions{});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.ok, c.installed) << result.reason;
        if (!c.installed) {
            EXPECT_EQ(result.reason, Reason::game_running);
        }
    }
    EXPECT_EQ(ReadTree(Mods() / "enabled"), (Files{{"e.txt", "e"}}));
    EXPECT_EQ(ReadTree(Addons() / "disabled"), (Files{{"d.txt", "d"}, {"d2.txt", "new"}}));
    EXPECT_TRUE(UninstallMod("fresh").ok) << "a disabled mod can go while the game runs";

    running.End();
    EXPECT_TRUE(EnableMod("disabled"));
    EXPECT_TRUE(DisableMod("enabled"));
}

// An update of an enabled mod downloads at once, then waits for the game to
// end (saying so), and only then puts the new version in place.
TEST_F(GameRunningTest, AnUpdateOfAnEnabledModWaitsForTheGameToEnd) {
    WriteTree(Mods() / "Pack", {{"a.txt", "v1"}});
    game.Write(kRegistryPath, "[DownloadedModsStatus]\npack = true\n[DownloadedModsFolders]\npack = Pack\n");
    LocalHttpServer server;
    server.Serve("/pack.zip", ZipBytes({{"Pack/a.txt", "v2"}}));
    auto status = std::make_shared<DownloadManager::ModStatus>();
    status->downloaded = true;
    RunningGame running;

    DownloadManager::DownloadJob job;
    job.update = true;
    job.version = "2";
    ASSERT_TRUE(DownloadManager::DownloadFileAsync(server.Url("/pack.zip"), "LauncherFiles/ModsManager/downloads/pack/pack.zip",
                                                   "pack", status, job));
    ASSERT_TRUE(WaitFor([&] { return status->job.Snapshot().waiting_for_game; })) << "the update did not wait";
    EXPECT_EQ(ReadTree(Mods() / "Pack"), (Files{{"a.txt", "v1"}}));
    EXPECT_FALSE(fs::exists(Addons() / "Pack"));

    running.End();
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    const DownloadManager::DownloadRecord end = status->job.Snapshot();
    EXPECT_FALSE(end.waiting_for_game);
    EXPECT_FALSE(end.failure) << end.failure;
    // The frame's follow-up enables it again through a mod job on a worker:
    // the folder is looked at only once that move has ended, not while it
    // is between its two places.
    ASSERT_TRUE(WaitFor([] {
        Tasks::DrainFrameTasks();
        return mod_jobs.busy_mod.empty() && !UpdateStillFinishing();
    })) << "the enabling after the update did not end";
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    // The new version is in place (enabled again by the frame's follow-up).
    const Files v2 = {{"a.txt", "v2"}};
    EXPECT_TRUE(ReadTree(Mods() / "Pack") == v2 || ReadTree(Addons() / "Pack") == v2);
    EXPECT_NE(game.Read(kRegistryPath).find("pack = 2"), std::string::npos);
}

}  // namespace
