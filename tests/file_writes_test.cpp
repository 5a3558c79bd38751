// Every file the launcher rewrites (launcher.ini, user.ltx, the registry of
// downloaded mods) keeps what the player set up around it and survives a
// write that fails: one table of writers, the same hostile set-ups for each.
#include "config/engine_files.h"
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "mods/registry.h"
#include "platform/resources.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// One row of the writer table. Each test puts initial at file in a fresh game folder, runs write
// against that folder, and then looks for marker in what the file holds.
struct Writer {
    const char* name;
    const char* file;     // relative to the game folder
    std::string initial;  // CR LF lines, larger than the size limit below
    std::function<void(const TempGameFolder&)> write;
    const char* marker;  // what the written file holds afterwards
};

// Returns the header and then 100 numbered lines, each ending in CR LF. With prefix "key_" the
// lines run from "key_0 = value_0\r\n" to "key_99 = value_99\r\n", which is about 1.8 KB, well
// over the 1024-byte limit set in the failed-write test.
std::string ManyLines(const std::string& header, const std::string& line_prefix) {
    std::string text = header + "\r\n";
    for (int i = 0; i < 100; ++i) text += line_prefix + std::to_string(i) + " = value_" + std::to_string(i) + "\r\n";
    return text;
}

std::vector<Writer> Writers() {
    return {
        {"launcher.ini", "launcher.ini",
         ManyLines("[launcher_options]", "key_") + "custom_user_key = old\r\n",
         [](const TempGameFolder&) {
             // An ASSERT inside a lambda that returns void only returns from the lambda. The
             // failure is still recorded, and the loop goes on with the next check.
             std::optional<IniFile> store = ReadLauncherSettings();
             ASSERT_TRUE(store);
             SaveLauncherSetting(*store, "custom_user_key", "-typed");
         },
         "custom_user_key = -typed"},
        {"user.ltx", "appdata/user.ltx", std::string(GetResource(Resource::DefaultUserLtx)),
         [](const TempGameFolder& game) { WriteUserValue("cam_fov", "60.000000", game.Path("appdata/user.ltx")); },
         "cam_fov 60.000000"},
        {"registry", kRegistryPath, ManyLines("[DownloadedModsStatus]", "mod_"),
         [](const TempGameFolder&) { RecordDownloadedMod("fresh_mod"); }, "fresh_mod = true"},
    };
}

// Returns true only for non-empty text in which every '\n' comes right after a '\r'. A '\n' at
// index 0 fails, so "a\r\nb\n" fails at its second '\n'. Text with no '\n' at all passes.
bool AllLinesEndInCrLf(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    return !text.empty();
}

// stat follows symlinks, so this reads the target's permission bits. If stat fails, st stays
// zeroed and 0 comes back, which fails the 0600 check.
mode_t ModeOf(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Each search restarts one character past the last match, so overlapping matches count: "aa" in
// "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// The file is set to 0600 before the write. Afterwards it must hold the marker, keep CR LF on
// every line and still be 0600.
TEST(FileWrites, ModeAndCrLfLineEndsAreKept) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        TempGameFolder game;
        game.Write(w.file, w.initial);
        chmod(game.Path(w.file).c_str(), 0600);
        w.write(game);
        const std::string written = game.Read(w.file);
        EXPECT_NE(written.find(w.marker), std::string::npos) << written.substr(0, 200);
        EXPECT_TRUE(AllLinesEndInCrLf(written));
        EXPECT_EQ(ModeOf(game.Path(w.file)), 0600u);
    }
}

TEST(FileWrites, ASymlinkedFileStaysALinkAndItsTargetIsWritten) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        TempGameFolder game;
        game.Write("elsewhere/real", w.initial);
        // create_symlink makes no parent folders, and user.ltx lives under appdata.
        fs::create_directories(fs::path(game.Path(w.file)).parent_path());
        fs::create_symlink(game.Path("elsewhere/real"), game.Path(w.file));
        w.write(game);
        EXPECT_TRUE(fs::is_symlink(game.Path(w.file)));
        EXPECT_NE(game.Read("elsewhere/real").find(w.marker), std::string::npos);
    }
}

// The old file must come through byte for byte, with no .tmp files left beside it, and three
// failures must be logged as a single report.
TEST(FileWrites, AFailedWriteLeavesTheOldFileWholeAndIsReportedOnce) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        TempGameFolder game;
        game.Write(w.file, w.initial);

        // A file-size limit below the file's size stands in for a full disk.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // test process.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered, so the saved value can be put back without privileges.
        small.rlim_cur = 1024;
        testing::internal::CaptureStderr();
        setrlimit(RLIMIT_FSIZE, &small);
        // The three failing attempts share the single "Could not write" report that the count
        // check below expects.
        for (int attempt = 0; attempt < 3; ++attempt) w.write(game);
        // The limit and the handler are restored before any check, so the reads and the final
        // write run at full size.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(game.Read(w.file), w.initial);
        EXPECT_EQ(Count(log, "Could not write"), 1u) << log;
        for (const fs::directory_entry& e : fs::directory_iterator(fs::path(game.Path(w.file)).parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

        // With room again the next write goes through.
        w.write(game);
        // After the failures the same writer has to succeed, so they left no state behind that
        // blocks it.
        EXPECT_NE(game.Read(w.file).find(w.marker), std::string::npos);
    }
}

// A link named like the writer's temporary file points at victim. The write must neither go
// through it into victim nor be stopped by it.
TEST(FileWrites, ALinkPlantedUnderATemporaryNameIsNeverWrittenThrough) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        TempGameFolder game;
        game.Write(w.file, w.initial);
        game.Write("victim", "keep me");
        fs::create_symlink(game.Path("victim"), game.Path(std::string(w.file) + ".tmp"));
        w.write(game);
        EXPECT_EQ(game.Read("victim"), "keep me");
        EXPECT_NE(game.Read(w.file).find(w.marker), std::string::npos);
    }
}
