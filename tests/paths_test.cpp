// What stands under a file's name is not always a file: the launcher's
// presence test and its whole-file readers against folders, FIFOs and links,
// and the paths of an absolute $app_data_root$ and a foreign working folder.
#include "app/startup.h"
#include "config/engine_files.h"
#include "config/ini_file.h"
#include "config/localisation.h"
#include "config/text_util.h"
#include "core/game_paths.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/resources.h"
#include "screens/main_screen.h"
#include "support/game_folder.h"
#include "ui/window.h"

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

// Names made by appending to a file's name (lock, resume and temporary files,
// volumes) stay within NAME_MAX, the same on every run, and apart.
TEST(FitFileName, LongNamesAreShortenedStablyAndDistinctly) {
    const std::string stem250(246, 'n');
    const struct {
        const char* what;
        std::string name;
        bool kept;                 // returned as it stands
        std::string extension;     // the end a shortened name keeps
    } cases[] = {
        {"short", "Pack.zip", true, ""},
        {"exactly 255", std::string(251, 'a') + ".zip", true, ""},
        {"256 with an extension", std::string(252, 'a') + ".zip", false, ".zip"},
        {"250 plus .resume", stem250 + ".zip.resume", false, ".resume"},
        {"250 plus .lock", stem250 + ".zip.lock", false, ".lock"},
        {"volume of a 250-byte base", stem250 + ".part12.zip", false, ".zip"},
        {"temporary name", stem250 + ".zip.tmp-123456-7", false, ".tmp-123456-7"},
        {"mkstemp template", stem250 + ".zip.XXXXXX", false, ".XXXXXX"},
        {"no extension", std::string(300, 'x'), false, ""},
        {"an extension too long to keep", "a." + std::string(300, 'x'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fitted = FitFileName(c.name);
        EXPECT_LE(fitted.size(), kMaxFileNameBytes);
        if (c.kept) {
            EXPECT_EQ(fitted, c.name);
            continue;
        }
        EXPECT_EQ(fitted.size(), kMaxFileNameBytes);
        EXPECT_EQ(fitted, FitFileName(std::string(c.name)));  // the same name next run
        EXPECT_EQ(fitted.substr(0, 40), c.name.substr(0, 40));  // still recognisable
        ASSERT_GE(fitted.size(), c.extension.size());
        EXPECT_EQ(fitted.substr(fitted.size() - c.extension.size()), c.extension);
        // Names that differ only past the cut get names of their own.
        std::string other = c.name;
        other[other.size() - c.extension.size() - 1] ^= 1;
        EXPECT_NE(FitFileName(other), fitted);
        // The written name is a name of its own: it fits unchanged again.
        EXPECT_EQ(FitFileName(fitted), fitted);
    }

    // A cut never splits a UTF-8 character.
    std::string cyrillic;
    for (int i = 0; i < 200; ++i) cyrillic += "\xD0\xB6";  // "ж"
    const std::string fitted = FitFileName(cyrillic + ".zip");
    EXPECT_LE(fitted.size(), kMaxFileNameBytes);
    const size_t tilde = fitted.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_EQ(tilde % 2, 0u) << "the cut falls inside a two-byte character";

    // Only the last component of a path is fitted.
    const std::string path = "LauncherFiles/ModsManager/downloads/mod/" + stem250 + ".zip";
    const std::string beside = WithNameSuffix(path, ".resume");
    EXPECT_EQ(beside.substr(0, 40), path.substr(0, 40));
    EXPECT_EQ(fs::path(beside).parent_path(), fs::path(path).parent_path());
    EXPECT_EQ(fs::path(beside).filename().string(), FitFileName(stem250 + ".zip.resume"));
    EXPECT_EQ(WithNameSuffix("dir/Pack.zip", ".lock"), "dir/Pack.zip.lock");
}

namespace {
class StartupPaths : public ::testing::Test {
protected:
    void SetUp() override {
        SetDisplayBoundsSource([] { return DisplaySize{1920, 1080}; });
        ComputeWindowLayout();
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
