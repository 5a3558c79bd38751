// Checking an installed mod against the record of its installation: whole as
// installed, wherever its folder is; a changed, a missing file and a kept
// archive that no longer matches its hash are each named.
#include "core/game_paths.h"
#include "mods/archive.h"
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

}  // namespace
