// What stands under a file's name is not always a file: the launcher's
// presence test and its whole-file readers against folders, FIFOs and links,
// and the paths of an absolute $app_data_root$ and a foreign working folder.
#include "app/startup.h"
#include "app/shell.h"
#include "config/engine_files.h"
#include "config/ini_file.h"
#include "config/localisation.h"
#include "config/text_util.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "screens/main_screen.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

TEST(Paths, OnlyARegularReadableFileExistsAndIsRead) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool is_file;
        bool nothing = false;  // nothing there that a created file could stand on
    };
    const Case cases[] = {
        {"regular file", [](const fs::path& p) { std::ofstream(p) << "cam_fov 55.\n"; }, true},
        {"empty file", [](const fs::path& p) { std::ofstream{p}; }, true},
        {"link to a file",
         [](const fs::path& p) {
             std::ofstream(p.string() + ".real") << "cam_fov 55.\n";
             fs::create_symlink(p.string() + ".real", p);
         },
         true},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"link to a folder",
         [](const fs::path& p) {
             fs::create_directory(p.string() + ".dir");
             fs::create_symlink(p.string() + ".dir", p);
         },
         false},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }, false, true},
        {"nothing", [](const fs::path&) {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir.path() / "user.ltx";
        c.make(path);
        EXPECT_EQ(FileExists(path.string()), c.is_file);
        EXPECT_EQ(NothingAt(path.string()), c.nothing);
        std::string content = "untouched";
        EXPECT_EQ(ReadWholeFile(path.string(), content), c.is_file);
        if (!c.is_file) {
            EXPECT_EQ(content, "untouched");
        }
        // The readers built on it neither throw nor block.
        IniFile ini;
        EXPECT_EQ(ini.Load(path.string()), c.is_file);
        EXPECT_EQ(ReadUserValue("cam_fov", path.string()), c.is_file && !fs::is_empty(path) ? "55." : "");
        if (!c.is_file) {
            EXPECT_THROW(LoadPathAliases(path.string()), std::runtime_error);
        }
    }
}

namespace {
class StartupPaths : public ::testing::Test {
protected:
    void SetUp() override {
        SetDisplaySizeForTesting(1920, 1080);
        ComputeWindowBaseSize();
        SetMessageSink([this](const std::string& caption, const std::string& text) {
            messages.push_back(caption + "|" + text);
        });
    }
    void TearDown() override { SetMessageSink(nullptr); }
    std::vector<std::string> messages;
};
}  // namespace

TEST_F(StartupPaths, AnAbsoluteAppDataRootIsUsedAsItStands) {
    TempDir data;
    const std::string root = (data.path() / "profile").string() + "/";
    TempGameFolder game("$app_data_root$ = true| false| " + root + "\r\n$mod_dir$ = true| false| $app_data_root$| mods\\\r\n");
    ASSERT_TRUE(FirstFrameInit()) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(app_data_root, root);
    EXPECT_EQ(UserLtxPath(), root + "user.ltx");
    EXPECT_TRUE(fs::is_regular_file(root + "user.ltx"));
    EXPECT_TRUE(fs::is_directory(root + "savedgames"));
    EXPECT_EQ(ShadersCachePath(), root + "shaders_cache");
    EXPECT_FALSE(fs::exists(game.path() / fs::path(root).relative_path()));
}

TEST_F(StartupPaths, StartedFromAnotherFolderTheLauncherWorksInItsOwn) {
    TempGameFolder game;
    TempDir elsewhere;
    fs::current_path(elsewhere.path());
    ASSERT_TRUE(FirstFrameInit()) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(fs::current_path(), game.path());
    EXPECT_TRUE(fs::is_directory(game.path() / "appdata" / "savedgames"));
    EXPECT_TRUE(fs::is_regular_file(game.path() / "appdata" / "user.ltx"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}
