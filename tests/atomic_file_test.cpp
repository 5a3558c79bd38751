// Replacing a file's contents: the old file survives every failure, and what
// the player set up around it (mode, link) stays.
#include "platform/atomic_file.h"

#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Reads the file as raw bytes; if the file cannot be opened, the stream just fails and the result
// is an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Masks with 07777 to keep only the permission, setuid, setgid and sticky bits, so the result
// compares directly with 0600. If stat fails, the zeroed struct gives 0.
mode_t ModeOf(const fs::path& p) {
    struct stat st{};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Counts directory entries so a test can tell whether an extra temporary file was left next to the
// target.
size_t EntriesIn(const fs::path& dir) { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

TEST(ReplaceFileContents, NewAndExistingFilesKeepTheirModeAndNothingIsLeftBeside) {
    TempDir dir;
    const fs::path fresh = dir.path() / "new.ini";
    ASSERT_TRUE(ReplaceFileContents(fresh.string(), "a = 1\n").ok);
    EXPECT_EQ(ReadAll(fresh), "a = 1\n");

    const fs::path kept = dir.path() / "kept.ini";
    WriteAll(kept, "old");
    chmod(kept.c_str(), 0600);
    ASSERT_TRUE(ReplaceFileContents(kept.string(), "new").ok);
    EXPECT_EQ(ReadAll(kept), "new");
    EXPECT_EQ(ModeOf(kept), 0600u);
    EXPECT_EQ(EntriesIn(dir.path()), 2u) << "no temporary file stays behind";
}

TEST(ReplaceFileContents, ALinkStaysALinkAndItsTargetGetsTheContents) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    const fs::path target = dir.path() / "real" / "user.ltx";
    WriteAll(target, "old");
    const fs::path link = dir.path() / "user.ltx";
    // A relative link target resolves against the link's own folder, so this link points at
    // real/user.ltx.
    fs::create_symlink("real/user.ltx", link);
    ASSERT_TRUE(ReplaceFileContents(link.string(), "new").ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "new");
}

TEST(ReplaceFileContents, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher.ini";
    const std::string old(500, 'o');
    WriteAll(file, old);

    // A file-size limit stands in for a full disk: the write fails part-way.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, writing past the size limit fails with an error instead of killing the
    // test process. The previous handler is kept so it can be restored.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 1024-byte cap still fits the 500-byte original but stops the 5000-byte replacement
    // part-way.
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const ReplaceResult r = ReplaceFileContents(file.string(), std::string(5000, 'n'));
    // The limit and the handler are restored before any EXPECT runs, so the rest of the run is not
    // held to 1024 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot write"), std::string::npos) << r.error;
    EXPECT_EQ(ReadAll(file), old);
    // Only the original file remains, with no partial copy beside it.
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(ReplaceFileContents, AFolderInThePlaceOfTheFileIsRefused) {
    TempDir dir;
    fs::create_directory(dir.path() / "user.ltx");
    EXPECT_FALSE(ReplaceFileContents((dir.path() / "user.ltx").string(), "x").ok);
    EXPECT_TRUE(fs::is_directory(dir.path() / "user.ltx"));
}

TEST(ReplaceFileContents, AFileWhoseNameIsNearTheLongestIsReplacedToo) {
    TempDir dir;
    // 255 bytes is the usual per-name limit on Linux filesystems, so these names leave little or
    // no room to be lengthened.
    for (const size_t length : {250u, 255u}) {
        SCOPED_TRACE(length);
        const fs::path file = dir.path() / std::string(length, 'r');
        ASSERT_TRUE(ReplaceFileContents(file.string(), "first").ok);
        const ReplaceResult again = ReplaceFileContents(file.string(), "second");
        EXPECT_TRUE(again.ok) << again.error;
        EXPECT_EQ(ReadAll(file), "second");
    }
    // The two entries are the 250- and 255-character files themselves.
    EXPECT_EQ(EntriesIn(dir.path()), 2u);  // no temporary file left beside
}

TEST(DetectLineEnd, FirstLineDecides) {
    const struct {
        const char* text;
        const char* end;
    } cases[] = {{"a\r\nb\n", "\r\n"}, {"a\nb\r\n", "\n"}, {"", "\n"}, {"no end", "\n"}, {"\n", "\n"}, {"\r\n", "\r\n"}};
    for (const auto& c : cases) EXPECT_EQ(DetectLineEnd(c.text), c.end) << c.text;
}

}  // namespace
