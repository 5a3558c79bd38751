// Checking an installed mod against the record of its installation: whole as
// installed, wherever its folder is; a changed, a missing file and a kept
// archive that no longer matches its hash are each named.
#include "core/game_paths.h"
#include "mods/archive.h"
#include "mods/kept_downloads.h"
#include "mods/manifest.h"
#include "mods/mod_moves.h"
#include "mods/mod_verify.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class ModVerify : public testing::Test {
protected:
    void SetUp() override {
        mod_dir = "appdata\\mods\\";
        fs::create_directories(game.path() / "appdata/mods");
        fs::create_directories(game.path() / "available_addons");
        ASSERT_TRUE(WriteTestZip("Lamps.zip", {{"Lamps/gamedata/a.ltx", "alpha", kZipDeflate},
                                               {"Lamps/gamedata/sub/b.dds", std::string(3000, 'b'), kZipDeflate}}));
        // A copy kept as a download keeps it (the installer removes what it installed from).
        fs::create_directories("kept");
        fs::copy_file("Lamps.zip", "kept/Lamps.zip");
        InstallOptions options;
        options.entry_id = "lamps";
        options.archive_sha256 = {Sha256OfFile("Lamps.zip").value()};
        ASSERT_TRUE(InstallArchives({"Lamps.zip"}, options).ok);
    }
    TempGameFolder game;
};

TEST_F(ModVerify, NamesWhatIsNoLongerAsInstalled) {
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> missing, changed, archives;
    } cases[] = {
        {"as installed", [] {}, {}, {}, {}},
        {"enabled since", [] { ASSERT_TRUE(EnableMod("Lamps")); }, {}, {}, {}},
        {"a file edited", [this] { game.Write("appdata/mods/Lamps/gamedata/a.ltx", "alphA"); }, {}, {"Lamps/gamedata/a.ltx"}, {}},
        {"a file deleted", [] { fs::remove("appdata/mods/Lamps/gamedata/sub/b.dds"); },
         {"Lamps/gamedata/sub/b.dds"}, {"Lamps/gamedata/a.ltx"}, {}},
        {"the kept archive replaced", [this] { game.Write("kept/Lamps.zip", "not the archive"); },
         {"Lamps/gamedata/sub/b.dds"}, {"Lamps/gamedata/a.ltx"}, {"kept/Lamps.zip"}},
    };
    for (const auto& c : cases) {
        c.change();
        const ModFilesCheck check = CheckModFiles("lamps", {"kept/Lamps.zip"});
        EXPECT_TRUE(check.recorded) << c.what;
        EXPECT_EQ(check.missing, c.missing) << c.what;
        EXPECT_EQ(check.changed, c.changed) << c.what;
        EXPECT_EQ(check.archives_changed, c.archives) << c.what;
        EXPECT_EQ(check.Whole(), c.missing.empty() && c.changed.empty() && c.archives.empty()) << c.what;
    }
}

TEST_F(ModVerify, WithoutARecordThereIsNothingToCheckAgainst) {
    const ModFilesCheck check = CheckModFiles("never_installed");
    EXPECT_FALSE(check.recorded);
    EXPECT_FALSE(check.Whole());
    // Without its kept archives only the files are checked.
    EXPECT_TRUE(CheckModFiles("lamps").Whole());
}

// A folder's check finds the entries that installed files in it by their
// manifests; the kept download of each is checked in the set's order.
TEST_F(ModVerify, AFolderIsCheckedWithTheEntriesThatInstalledIt) {
    const std::string kept = DownloadFolderFor("lamps");
    game.Write(kept + "/Lamps.zip.resume", "\"v1\"\n");
    game.Write(kept + "/Lamps.zip.lock", "");
    EXPECT_TRUE(KeptArchivesOf("lamps").empty()) << "no archive kept, only what goes beside one";
    for (const char* name : {"Lamps.part2.zip", "Lamps.zip", "Lamps.part1.zip"}) game.Write(kept + "/" + name, "x");
    EXPECT_EQ(KeptArchivesOf("lamps"),
              (std::vector<std::string>{kept + "/Lamps.part1.zip", kept + "/Lamps.part2.zip", kept + "/Lamps.zip"}));
    game.Write(kept + "/Other.zip", "x");
    EXPECT_TRUE(KeptArchivesOf("lamps").empty()) << "two archives make no one set";
    fs::remove_all(kept);
    game.Write(kept + "/Lamps.zip", game.Read("kept/Lamps.zip"));

    game.Write("available_addons/Handmade/x.ltx", "x");
    const struct {
        const char* folder;
        std::vector<std::string> entries;
        bool whole;
    } cases[] = {{"Lamps", {"lamps"}, true}, {"Handmade", {}, false}, {"Nowhere", {}, false}};
    for (const auto& c : cases) {
        const FolderCheck check = CheckModFolder(c.folder);
        EXPECT_EQ(check.folder, c.folder);
        EXPECT_EQ(check.entries, c.entries) << c.folder;
        EXPECT_EQ(check.files.Whole(), c.whole) << c.folder;
    }
    game.Write(kept + "/Lamps.zip", "not the archive");
    EXPECT_EQ(CheckModFolder("Lamps").files.archives_changed, std::vector<std::string>{kept + "/Lamps.zip"});
}

}  // namespace
