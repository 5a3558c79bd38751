// What unfinished downloads keep for a resume: counted and cleared, except
// the folder of a download that runs now.
#include "mods/download_manager.h"
#include "mods/kept_downloads.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(KeptDownloads, CountedAndClearedButNeverUnderARunningDownload) {
    TempGameFolder game;
    const std::string idle = DownloadFolderFor("idle");
    // An id with spaces and slashes still maps to one folder that can be cleared.
    const std::string other = DownloadFolderFor("other id/with odd characters");
    const std::string running = DownloadFolderFor("running");
    game.Write(idle + "/Pack.part1.zip", std::string(1000, 'a'));
    game.Write(idle + "/Pack.part1.zip.resume", "\"etag-1\"\n");
    game.Write(idle + "/Pack.zip.lock", "");
    game.Write(other + "/Other.zip", std::string(500, 'o'));
    game.Write(running + "/Big.zip", std::string(4000, 'r'));
    game.Write(running + "/Big.zip.lock", "");
    // The running download holds its lock, as DownloadFile does.
    const int held = open((game.path() / running / "Big.zip.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB makes the test fail at once rather than block if the lock cannot be taken.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    // 1000 part bytes, plus 9 for the resume file's text, plus 500, with the empty lock file
    // adding 0. The running folder's 4000 bytes are not counted while its lock is held.
    EXPECT_EQ(KeptDownloadBytes(), 1000 + 9 + 500);
    // Only the listed ids are cleared, and the running one among them is skipped.
    ClearKeptDownloadsOf({"other id/with odd characters", "running"});
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(running + "/Big.zip")) << "cleared under a running download";
    EXPECT_EQ(KeptDownloadBytes(), 1009);
    // The return value is the number of bytes freed: here all of the idle folder's 1009.
    EXPECT_EQ(ClearKeptDownloads(), 1009);
    EXPECT_FALSE(fs::exists(idle));
    EXPECT_TRUE(fs::exists(running + "/Big.zip"));
    EXPECT_EQ(KeptDownloadBytes(), 0);

    close(held);
    // Once the lock is released, the running folder's 4000 bytes count as kept.
    EXPECT_EQ(KeptDownloadBytes(), 4000);
}

}  // namespace
