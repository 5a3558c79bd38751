// What is read on every frame is read again after every change, and only
// then: the identity memo, the folder watch, and the two readers built on
// them (launcher.ini and the saves folder).
#include "config/launcher_settings.h"
#include "core/game_paths.h"
#include "engine/saves.h"
#include "platform/file_identity.h"
#include "platform/folder_watch.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Rewrites the file in place (same inode), as an editor saving over it does.
void WriteInPlace(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

TEST(ReadMemo, AFileChangedInPlaceToTheSameSizeIsNeverTakenAsUnchanged) {
    TempDir dir;
    const fs::path file = dir.path() / "a.ini";
    WriteInPlace(file, "key = 1\n");
    ReadMemo memo;
    EXPECT_FALSE(memo.Unchanged({IdentityOf(file.string())})) << "nothing read yet";
    memo.Remember({IdentityOf(file.string())});
    // Written a moment ago: its time stamp could hide a second write within
    // the same clock tick, so it is read again.
    EXPECT_FALSE(memo.Unchanged({IdentityOf(file.string())}));

    // Once it has been still for a while before a read, the memo holds...
    const auto old = fs::last_write_time(file) - std::chrono::hours(1);
    fs::last_write_time(file, old);
    // (setting the time changes the inode's change time: let it be old too
    // by reading only after the memo's margin)
    const FileIdentity settled = IdentityOf(file.string());
    memo.Remember({settled});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!memo.Unchanged({IdentityOf(file.string())}) && std::chrono::steady_clock::now() < until)
        memo.Remember({IdentityOf(file.string())});
    EXPECT_TRUE(memo.Unchanged({IdentityOf(file.string())}));

    // ...until the file changes in any way.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"same size in place", [&] { WriteInPlace(file, "key = 2\n"); }},
        {"replaced by a rename", [&] {
             WriteInPlace(dir.path() / "b.ini", "key = 3\n");
             fs::rename(dir.path() / "b.ini", file);
         }},
        {"removed", [&] { fs::remove(file); }},
    };
    for (const auto& [what, change] : changes) {
        const FileIdentity before = IdentityOf(file.string());
        memo.Remember({before});
        change();
        EXPECT_FALSE(memo.Unchanged({IdentityOf(file.string())})) << what;
    }
}

TEST(FolderWatch, EveryChangeInTheFolderIsSeenOnceAndNothingElse) {
    TempDir dir;
    const fs::path folder = dir.path() / "saves";
    FolderWatch watch;
    EXPECT_TRUE(watch.Changed(folder.string())) << "no folder: always listed";
    EXPECT_TRUE(watch.Changed(folder.string()));
    fs::create_directory(folder);
    EXPECT_TRUE(watch.Changed(folder.string())) << "the first look at the folder";
    EXPECT_FALSE(watch.Changed(folder.string()));

    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a file created", [&] { WriteInPlace(folder / "a.sav", "1"); }},
        {"a file written in place", [&] { WriteInPlace(folder / "a.sav", "2"); }},
        {"a file's time set", [&] { fs::last_write_time(folder / "a.sav", fs::file_time_type::clock::now()); }},
        {"a file renamed", [&] { fs::rename(folder / "a.sav", folder / "b.sav"); }},
        {"a file removed", [&] { fs::remove(folder / "b.sav"); }},
        {"the folder replaced", [&] {
             fs::create_directory(dir.path() / "other");
             WriteInPlace(dir.path() / "other/c.sav", "3");
             fs::remove_all(folder);
             fs::rename(dir.path() / "other", folder);
         }},
        {"a file created in the new folder", [&] { WriteInPlace(folder / "d.sav", "4"); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_TRUE(watch.Changed(folder.string())) << what;
        EXPECT_FALSE(watch.Changed(folder.string())) << what << ", then nothing";
    }
    fs::create_directory(dir.path() / "elsewhere");
    EXPECT_TRUE(watch.Changed((dir.path() / "elsewhere").string())) << "another folder";
}

TEST(PerFrameReads, LauncherIniEditedInPlaceShowsAtTheNextRead) {
    TempGameFolder game;
    StartAfresh("config/launcher_settings");
    game.Write("launcher.ini", "[launcher_options]\nvk_link = https://a.example/\n");
    ASSERT_TRUE(ReadLauncherSettings());
    EXPECT_EQ(launcher_settings.vk_link, "https://a.example/");
    // Same size, same inode, within the same clock tick as the last write.
    WriteInPlace(game.path() / "launcher.ini", "[launcher_options]\nvk_link = https://b.example/\n");
    ASSERT_TRUE(ReadLauncherSettings());
    EXPECT_EQ(launcher_settings.vk_link, "https://b.example/");
    fs::remove(game.path() / "launcher.ini");
    ASSERT_TRUE(ReadLauncherSettings());
    EXPECT_TRUE(fs::exists(game.path() / "launcher.ini")) << "a missing file is created again";
    StartAfresh("config/launcher_settings");
}

TEST(PerFrameReads, ASaveWrittenOverInPlaceMovesToTheTopOfTheListing) {
    TempGameFolder game;
    app_data_root = "appdata\\";
    const fs::path saves = game.path() / "appdata/savedgames";
    fs::create_directories(saves);
    const auto now = fs::file_time_type::clock::now();
    WriteInPlace(saves / "older.sav", "1");
    fs::last_write_time(saves / "older.sav", now - std::chrono::hours(2));
    WriteInPlace(saves / "newer.sav", "1");
    fs::last_write_time(saves / "newer.sav", now - std::chrono::hours(1));
    ASSERT_EQ(ListedSaves().size(), 2u);
    EXPECT_EQ(ListedSaves().front().name, "newer");
    WriteInPlace(saves / "older.sav", "2");  // a quick save over an old one
    ASSERT_EQ(ListedSaves().size(), 2u);
    EXPECT_EQ(ListedSaves().front().name, "older");
    WriteInPlace(saves / "third.sav", "3");
    EXPECT_EQ(ListedSaves().size(), 3u);
    app_data_root.clear();
}

}  // namespace
