// One launcher manages a game folder's mods: a second one started beside it
// shows them read-only, settles nothing and writes nothing, and takes over
// once the first one ends.
#include "app/startup.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/archive.h"
#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/mod_moves.h"
#include "mods/mod_uninstall.h"
#include "mods/registry.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Another launcher: a process that holds the game folder's lock until told to go.
class OtherLauncher {
public:
    OtherLauncher() {
        int ready[2];
        if (pipe(ready) != 0 || pipe(go_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go_[1]);
            fs::create_directories(fs::path(kGameFolderLockPath).parent_path());
            const int fd = open(kGameFolderLockPath, O_RDWR | O_CREAT, 0644);
            const char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            char dummy;
            (void)!read(go_[0], &dummy, 1);  // until the test closes its end
            _exit(0);
        }
        close(ready[1]);
        close(go_[0]);
        char byte = 0;
        holding_ = read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
    }
    ~OtherLauncher() { Quit(); }
    bool holding() const { return holding_; }
    void Quit() {
        if (pid_ <= 0) return;
        close(go_[1]);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_[2] = {-1, -1};
    bool holding_ = false;
};

class GameFolderLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDisplayBoundsSource([] { return DisplaySize{1920, 1080}; });
        SetMessageSink([](const std::string&, const std::string&) {});
    }
    void TearDown() override { SetMessageSink(nullptr); }
    fs::path Addons() const { return game.path() / "available_addons"; }
    TempGameFolder game;
};

TEST_F(GameFolderLockTest, ASecondLauncherChangesNothingUntilTheFirstEnds) {
    WriteTree(Addons() / "alpha", {{"a.txt", "a"}});
    // What a kill of the first launcher's installation would leave: only the
    // launcher that manages the folder may settle it.
    const fs::path build = Addons() / ".velmora-build-Ab12Cd";
    WriteTree(build / "alpha", {{"a.txt", "half"}});
    const std::string registry = "[DownloadedModsStatus]\nfirst = true\n";
    game.Write(kRegistryPath, registry);
    game.Write("mod.zip", "");
    OtherLauncher first;
    ASSERT_TRUE(first.holding());

    ASSERT_TRUE(FirstFrameInit());
    EXPECT_TRUE(ModsManagedElsewhere());
    EXPECT_FALSE(HoldsGameFolderLock());
    EXPECT_FALSE(mod_move_recovery_running);
    EXPECT_TRUE(fs::exists(build)) << "settled another launcher's work in progress";

    EXPECT_FALSE(EnableMod("alpha"));
    EXPECT_TRUE(fs::exists(Addons() / "alpha/a.txt"));
    const UninstallResult uninstall = UninstallMod("alpha");
    EXPECT_FALSE(uninstall.ok);
    EXPECT_EQ(uninstall.error, Reason::managed_elsewhere);
    EXPECT_FALSE(RecordDownload("second", "1.0", {"alpha"}));
    EXPECT_EQ(game.Read(kRegistryPath), registry);
    ASSERT_TRUE(WriteTestZip("mod.zip", {{"beta/b.txt", "b"}}));
    testing::internal::CaptureStdout();
    const InstallResult install = InstallArchives({"mod.zip"}, InstallOptions{});
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.reason, Reason::managed_elsewhere);
    EXPECT_FALSE(fs::exists(Addons() / "beta"));

    // The first launcher ends: the second takes over within a few seconds,
    // settles what was left and works normally. Bounded generously for a
    // loaded machine; the lock is retried every few seconds.
    first.Quit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        Tasks::DrainFrameTasks();
        if (HoldsGameFolderLock() && !mod_move_recovery_running && !fs::exists(build)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(HoldsGameFolderLock()) << "the lock was never taken over";
    EXPECT_FALSE(ModsManagedElsewhere());
    EXPECT_FALSE(mod_move_recovery_running);
    EXPECT_FALSE(fs::exists(build));
    EXPECT_EQ(ReadTree(Addons() / "alpha"), (Files{{"a.txt", "a"}}));
    EXPECT_TRUE(RecordDownload("second", "1.0", {"alpha"}));
    EXPECT_NE(game.Read(kRegistryPath).find("first = true"), std::string::npos);
    EXPECT_NE(game.Read(kRegistryPath).find("second = true"), std::string::npos);
}

// The first launcher settles leftovers; a lock file that cannot be made is
// told apart from one another launcher holds.
TEST_F(GameFolderLockTest, TheLockIsTakenOnceAndItsFailuresAreToldApart) {
    std::string error;
    EXPECT_EQ(TakeGameFolderLock(&error), GameFolderLock::Held);
    EXPECT_EQ(TakeGameFolderLock(&error), GameFolderLock::Held);  // kept, not taken twice
    EXPECT_FALSE(ModsManagedElsewhere());
    ReleaseGameFolderLock();

    {
        OtherLauncher other;
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(TakeGameFolderLock(&error), GameFolderLock::HeldElsewhere);
        EXPECT_TRUE(ModsManagedElsewhere());
    }
    ReleaseGameFolderLock();

    fs::remove_all(game.path() / "LauncherFiles");
    game.Write("LauncherFiles/ModsManager", "a file where the folder should be");
    error.clear();
    EXPECT_EQ(TakeGameFolderLock(&error), GameFolderLock::Unavailable);
    EXPECT_NE(error.find("launcher.lock"), std::string::npos) << error;
    EXPECT_FALSE(ModsManagedElsewhere());
}

}  // namespace
