// Mod folder moves across file systems: journalled, staged, and settled at the
// next start when a crash or a kill cut them short.
#include "app/startup.h"
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/archive.h"
#include "mods/installed_mods.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_folders.h"
#include "mods/mod_moves.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <map>

namespace fs = std::filesystem;

namespace {

// A folder on another file system than the working folder: a tmpfs mounted
// for the test where that is allowed (root), else /dev/shm when it is a file
// system of its own. Created after the game folder, which it compares with.
class OtherFileSystem {
public:
    OtherFileSystem() {
        struct stat here {};
        stat(".", &here);
        const fs::path mount_point = holder_.path() / "tmpfs";
        fs::create_directories(mount_point);
        if (mount("velmora-test", mount_point.c_str(), "tmpfs", 0, "size=64m") == 0) {
            mounted_ = mount_point;
            path_ = mount_point;
            return;
        }
        why_not_ = std::string("mounting a tmpfs failed (") + std::strerror(errno) + ")";
        struct stat shm {};
        if (stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev && access("/dev/shm", W_OK) == 0) {
            path_ = "/dev/shm/velmora-move-test-" + std::to_string(getpid());
            fs::create_directories(path_);
            return;
        }
        why_not_ += " and /dev/shm is no other writable file system";
    }
    ~OtherFileSystem() {
        std::error_code ec;
        if (!mounted_.empty())
            umount2(mounted_.c_str(), MNT_DETACH);
        else if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    bool available() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }
    const std::string& why_not() const { return why_not_; }

private:
    TempDir holder_;
    fs::path mounted_;
    fs::path path_;
    std::string why_not_;
};

Files ModTree() {
    Files files;
    for (int i = 0; i < 60; ++i) files["gamedata/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".ltx"] = "data " + std::to_string(i);
    files["readme.txt"] = "read me";
    return files;
}

class ModMoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_dir = "appdata\\mods\\";
        fs::create_directories(game.path() / "available_addons");
        fs::create_directories(game.path() / "appdata");
    }

    // Points the engine mod folder at the other file system through a link,
    // so fsgame.ltx stays as the engine writes it and rename() meets EXDEV.
    bool LinkModsToOtherFileSystem() {
        if (!other.available()) return false;
        fs::create_directories(other.path() / "mods");
        fs::create_directory_symlink(other.path() / "mods", game.path() / "appdata/mods");
        return true;
    }

    fs::path Addons() const { return game.path() / "available_addons"; }
    fs::path Mods() const { return game.path() / "appdata/mods"; }
    fs::path Work() const { return game.path() / kModsWorkFolder; }

    // Enables "m" across file systems on another thread and returns once its
    // copy has stopped half-way; it goes on at ReleaseMove().
    std::future<bool> StartMoveStoppedMidCopy() {
        fs::create_directories(Mods());
        WriteTree(Addons() / "m", ModTree());
        auto copying = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = go_on_.get_future().share();
        auto copied = std::make_shared<int>(0);
        MoveOptions options;
        options.always_copy = true;
        options.before_copying_file = [copying, released, copied](const fs::path&) {
            if (++*copied == 20) {
                copying->set_value();
                released.wait();
            }
            return true;
        };
        std::future<bool> move = std::async(std::launch::async, [options] { return EnableMod("m", options); });
        copying->get_future().wait();
        return move;
    }
    void ReleaseMove(std::future<bool>& move) {
        go_on_.set_value();
        EXPECT_TRUE(move.get());
    }

    // The mod is whole in exactly one of the two places, and nothing else is left.
    void ExpectWholeIn(const fs::path& place, const fs::path& not_there) {
        EXPECT_EQ(ReadTree(place / "m"), ModTree());
        EXPECT_FALSE(fs::exists(fs::symlink_status(not_there / "m")));
        EXPECT_TRUE(Hidden(place).empty());
        EXPECT_TRUE(Hidden(not_there).empty()) << (Hidden(not_there).empty() ? "" : Hidden(not_there)[0]);
        EXPECT_TRUE(Hidden(Work()).empty());
        EXPECT_FALSE(fs::exists(kMoveJournalPath));
        std::vector<std::string> listed;
        for (const InstalledMod& mod : ListInstalledMods()) listed.push_back(mod.name);
        EXPECT_EQ(listed, std::vector<std::string>{"m"});
    }

    TempGameFolder game;
    OtherFileSystem other;

private:
    std::promise<void> go_on_;
};

TEST_F(ModMoveTest, RealCrossDeviceMoveKeepsTheTreeAndLeavesNothingBehind) {
    if (!LinkModsToOtherFileSystem()) GTEST_SKIP() << "no second file system: " << other.why_not();
    WriteTree(Addons() / "m", ModTree());
    fs::create_directories(Addons() / "m/empty");
    fs::create_symlink("readme.txt", Addons() / "m/link.txt");
    fs::permissions(Addons() / "m/readme.txt", fs::perms::owner_all | fs::perms::group_read);

    ASSERT_TRUE(EnableMod("m"));
    Files with_link = ModTree();
    with_link["link.txt"] = "read me";
    EXPECT_EQ(ReadTree(Mods() / "m"), with_link);
    EXPECT_TRUE(fs::is_directory(Mods() / "m/empty"));
    EXPECT_TRUE(fs::is_symlink(Mods() / "m/link.txt"));
    EXPECT_EQ(fs::status(Mods() / "m/readme.txt").permissions(), fs::perms::owner_all | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(Addons() / "m"));
    EXPECT_TRUE(Hidden(Mods()).empty());
    EXPECT_TRUE(Hidden(Addons()).empty());
    EXPECT_FALSE(fs::exists(kMoveJournalPath));

    ASSERT_TRUE(DisableMod("m"));
    EXPECT_EQ(ReadTree(Addons() / "m"), with_link);
    EXPECT_FALSE(fs::exists(Mods() / "m"));
}

TEST_F(ModMoveTest, FaultInTheCopyLeavesTheSourceWholeAndNothingBehind) {
    MoveOptions options;
    options.always_copy = !LinkModsToOtherFileSystem();
    fs::create_directories(Mods());
    WriteTree(Addons() / "m", ModTree());
    int copied = 0;
    options.before_copying_file = [&](const fs::path&) { return ++copied < 25; };
    EXPECT_FALSE(EnableMod("m", options));
    EXPECT_EQ(copied, 25);
    ExpectWholeIn(Addons(), Mods());

    options.before_copying_file = nullptr;
    EXPECT_TRUE(EnableMod("m", options));
    ExpectWholeIn(Mods(), Addons());
}

// What a crash leaves at each step of a move, and what the next start makes of it.
TEST_F(ModMoveTest, StartSettlesAnInterruptedMoveInExactlyOnePlace) {
    struct Case {
        const char* what;
        bool source, staging_part, destination, moved_part;
        bool ends_enabled;
    };
    const Case cases[] = {
        {"journal written, copy not begun", true, false, false, false, false},
        {"cut during the copy", true, true, false, false, false},
        {"cut after the rename, source not yet removed", true, false, true, false, true},
        {"cut while the source was being removed", false, false, true, true, true},
    };
    // Earlier versions kept the copy and the source's aside beside the
    // folders and journalled only the two folders; both kinds are settled.
    for (const bool old_journal : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (old_journal ? " (earlier journal)" : ""));
            std::error_code ec;
            for (const fs::path& place : {Addons(), Mods(), Work()}) fs::remove_all(place, ec);
            fs::create_directories(Addons());
            fs::create_directories(Mods());
            fs::create_directories(Work());
            const fs::path copy = old_journal ? Mods() / ".velmora-move-m" : Work() / ".velmora-copy-Ab12Cd" / "m";
            const fs::path moved =
                old_journal ? Addons() / ".velmora-moved-m" : Addons() / ".velmora-aside-Xy34Zw" / "m";
            if (!old_journal) {
                fs::create_directories(copy.parent_path());
                fs::create_directories(moved.parent_path());
            }
            Files part = ModTree();
            part.erase(part.begin(), std::next(part.begin(), 30));
            if (c.source) WriteTree(Addons() / "m", ModTree());
            if (c.staging_part) WriteTree(copy, part);
            if (c.destination) WriteTree(Mods() / "m", ModTree());
            if (c.moved_part) WriteTree(moved, part);
            std::string journal = (Addons() / "m").string() + "\n" + (Mods() / "m").string() + "\n";
            if (!old_journal) journal += copy.string() + "\n" + moved.string() + "\n";
            game.Write(kMoveJournalPath, journal);

            EXPECT_TRUE(RecoverModFolders());
            if (c.ends_enabled)
                ExpectWholeIn(Mods(), Addons());
            else
                ExpectWholeIn(Addons(), Mods());
        }
    }
}

// A journal the last start could not settle is the only record of where a
// mod's halves are: a new move across file systems waits until it is settled.
TEST_F(ModMoveTest, ANewMoveNeverWritesOverAnUnsettledJournal) {
    fs::create_directories(Mods());
    WriteTree(Addons() / "m", ModTree());
    const std::string unsettled = "/nowhere/a\n/nowhere/b\n";
    game.Write(kMoveJournalPath, unsettled);
    EXPECT_FALSE(EnableMod("m", {.always_copy = true, .before_copying_file = {}}));
    EXPECT_EQ(ReadTree(Addons() / "m"), ModTree());
    std::ifstream in(kMoveJournalPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), unsettled);
}

// A conflict check started while another mod is copied across (an update
// disabling its old version on the download's worker) waits for the copy and
// then sees that mod whole in its new place.
TEST_F(ModMoveTest, AConflictCheckDuringAMoveWaitsForIt) {
    WriteTree(Addons() / "candidate", {{"readme.txt", "mine"}});
    std::future<bool> move = StartMoveStoppedMidCopy();
    std::future<ConflictCheck> check = std::async(std::launch::async, [] { return FindConflicts("candidate"); });
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the check ran on a half-copied folder";
    ReleaseMove(move);
    const ConflictCheck result = check.get();
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.conflicts.count("m"), 1u);
    EXPECT_EQ(result.conflicts.at("m").size(), 1u);  // readme.txt, once
    EXPECT_EQ(ReadTree(Mods() / "m"), ModTree());
    EXPECT_TRUE(Hidden(Mods()).empty());
}

// A new version of a mod installed while the old one is being enabled across
// file systems: its files are merged only after the move, into the mod where
// the move put it, so the move never reads half of each or removes the new
// version as its source.
TEST_F(ModMoveTest, AnInstallationDuringAMovePlacesItsFolderAfterIt) {
    game.Write("m.zip", ZipBytes({{"m/readme.txt", "new version"}}));
    std::future<bool> move = StartMoveStoppedMidCopy();
    std::future<InstallResult> install =
        std::async(std::launch::async, [] { return InstallArchives({"m.zip"}, InstallOptions{}); });
    EXPECT_EQ(install.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the new folder was placed under a running move";
    ReleaseMove(move);
    EXPECT_TRUE(install.get().ok);
    Files merged = ModTree();
    merged["readme.txt"] = "new version";
    EXPECT_EQ(ReadTree(Mods() / "m"), merged);
    EXPECT_FALSE(fs::exists(Addons() / "m"));
    EXPECT_TRUE(Hidden(Mods()).empty());
    EXPECT_TRUE(Hidden(Work()).empty());
}

TEST_F(ModMoveTest, AJournalOfAnotherShapeDeletesNothing) {
    WriteTree(Addons() / "m", ModTree());
    WriteTree(Mods() / "other", ModTree());
    // Two folders of one name outside the mod folders: "completing" that move
    // would delete the player's only copy.
    const fs::path precious = fs::absolute(game.path() / "precious" / "Docs");
    const fs::path elsewhere = fs::absolute(game.path() / "elsewhere" / "Docs");
    WriteTree(precious, ModTree());
    WriteTree(elsewhere, ModTree());
    for (const std::string& journal : {(Addons() / "m").string() + "\n" + (Mods() / "other").string() + "\n",
                                       std::string("available_addons/m\nappdata/mods/m\n"),
                                       precious.string() + "\n" + elsewhere.string() + "\n", std::string("")}) {
        SCOPED_TRACE(journal);
        game.Write(kMoveJournalPath, journal);
        EXPECT_TRUE(RecoverInterruptedModMove());
        EXPECT_EQ(ReadTree(Addons() / "m"), ModTree());
        EXPECT_EQ(ReadTree(Mods() / "other"), ModTree());
        EXPECT_EQ(ReadTree(precious), ModTree());
        EXPECT_EQ(ReadTree(elsewhere), ModTree());
        EXPECT_FALSE(fs::exists(kMoveJournalPath));
    }
}

// A real process enabling a mod across file systems is killed in the middle
// of its copy; the next start (FirstFrameInit) finds the mod whole in one place.
TEST_F(ModMoveTest, KilledDuringACrossDeviceCopyTheNextStartFindsTheModWhole) {
    const bool real = LinkModsToOtherFileSystem();
    if (!real) {
        std::cerr << "[ note ] no second file system (" << other.why_not() << "): the copy path is forced\n";
        fs::create_directories(Mods());
    }
    WriteTree(Addons() / "m", ModTree());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        int copied = 0;
        MoveOptions options;
        options.always_copy = !real;
        options.before_copying_file = [&](const fs::path&) {
            if (++copied == 20) {
                const char byte = 1;
                (void)!write(ready[1], &byte, 1);
                for (;;) pause();  // killed here, half-way through the copy
            }
            return true;
        };
        EnableMod("m", options);
        _exit(3);  // the copy finished: the parent reports it
    }
    close(ready[1]);
    pollfd wait_for{ready[0], POLLIN, 0};
    const int polled = poll(&wait_for, 1, 30000);
    char byte = 0;
    const bool mid_copy = polled == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(mid_copy) << "the child never reached the middle of its copy";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(fs::exists(kMoveJournalPath));
    // The partial copy the kill left: in the launcher's work folder, or in the
    // engine's mod folder when that is another file system.
    ASSERT_FALSE(Hidden(Mods()).empty() && Hidden(Work()).empty());

    SetDisplayBoundsSource([] { return DisplaySize{1920, 1080}; });
    SetMessageSink([](const std::string&, const std::string&) {});
    EXPECT_TRUE(FirstFrameInit());
    SetMessageSink(nullptr);
    // Settled on a worker; the installed list waits until its end reaches the frame.
    EXPECT_TRUE(mod_move_recovery_running);
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    EXPECT_FALSE(mod_move_recovery_running);
    ExpectWholeIn(Addons(), Mods());
}

}  // namespace
