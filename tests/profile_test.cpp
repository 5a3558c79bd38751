// Profiles: the file format, the first start's "Default" that moves nothing,
// and a switch there and back that gives each profile its mods, saves and
// user.ltx back byte for byte.
#include "core/game_paths.h"
#include "core/running_engine.h"
#include "mods/manifest.h"
#include "mods/registry.h"
#include "profiles/profile.h"
#include "profiles/profile_edit.h"
#include "profiles/profile_switch.h"
#include "support/file_tree.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Collapses a missing hash to empty text, so the result can go straight into a ProfileMod's fourth
// field, as the conflict test below does.
std::string Sha256OfFileOrEmpty(const std::string& path) { return Sha256OfFile(path).value_or(""); }

// Round trip through ProfileText and ParseProfile under the same key. The name holds quotes, a
// colon and '=', and the extra text holds spaces and '='. The writer must keep these readable, and
// a mod with empty id, version and manifest must come back as empty fields.
TEST(ProfileFile, ReadsWhatItWrites) {
    Profile p{"p3", "Big pack: \"all\" = 1", {}, {true, false, true}, "-nointro -smap=a b"};
    p.mods = {{"HDTextures", "hc_textures", "2.0", std::string(64, 'a')}, {"Hand Placed", "", "", ""}};
    const std::optional<Profile> back = ParseProfile(ProfileText(p), "p3");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

// Each text is paired with whether ParseProfile must accept it. CR LF line ends and an unknown key
// are read. A missing name, a mod without a folder, a folder of ".." or with a slash, and empty
// text are refused.
TEST(ProfileFile, RefusesWhatCannotBeAProfile) {
    const struct {
        const char* text;
        bool readable;
    } cases[] = {
        {"[profile]\nname = A\n", true},
        {"[profile]\r\nname = A\r\n[mod]\r\nfolder = M\r\n", true},  // an editor's CR LF
        {"[profile]\nname = A\nfuture_key = 1\n", true},             // a later launcher's key
        {"[profile]\nextra = x\n", false},                            // no name
        {"[profile]\nname = A\n[mod]\nid = x\n", false},              // a mod without a folder
        {"[profile]\nname = A\n[mod]\nfolder = ..\n", false},
        {"[profile]\nname = A\n[mod]\nfolder = a/b\n", false},
        {"", false},
    };
    // Streaming the text names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(ParseProfile(c.text, "p1").has_value(), c.readable) << c.text;
}

class Profiles : public ::testing::Test {
protected:
    // The globals are set in their backslash-ended form before any file is written. The files
    // themselves are written through forward-slash paths below the same folder.
    void SetUp() override {
        app_data_root = "appdata\\";
        mod_dir = "appdata\\mods\\";
        // Two mods enabled (one the launcher installed), one waiting.
        game.Write("appdata/mods/Weather/gamedata/w.ltx", "weather");
        game.Write("appdata/mods/Hand Placed/x.txt", "by hand");
        game.Write("available_addons/Fonts/gamedata/f.ttf", "fonts");
        // Ties id weather_pack, version 1.2, to the Weather folder. This is why Default's Weather
        // entry later carries that id and version, while Hand Placed carries none.
        ASSERT_TRUE(RecordDownload("weather_pack", "1.2", {"Weather"}));
        // The length argument keeps the leading zero byte, which a plain char pointer constructor
        // would stop at.
        game.Write("appdata/savedgames/a1.sav", std::string("\0\1save A", 8));
        // The CR LF ending lets the switch tests check that user.ltx comes back byte for byte.
        game.Write("appdata/user.ltx", "renderer renderer_r2\r\n");
    }
    // A map from relative path to contents, compared whole or entry by entry in the tests below.
    Files Tree() const { return ReadTree(game.path(), true); }

    TempGameFolder game;
};

TEST_F(Profiles, TheFirstStartMakesDefaultOfWhatIsThereAndMovesNothing) {
    const Files before = Tree();
    // Fonts waits in available_addons, so Default holds only the two enabled folders, with Hand
    // Placed listed first. The switches and extra text passed here are what it records.
    ASSERT_TRUE(EnsureDefaultProfile({true, false, false}, "-nointro"));
    const std::vector<Profile> all = ReadProfiles();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Default");
    EXPECT_EQ(ActiveProfileKey(), all[0].key);
    ASSERT_EQ(all[0].mods.size(), 2u);
    EXPECT_EQ(all[0].mods[0], (ProfileMod{"Hand Placed", "", "", ""}));
    EXPECT_EQ(all[0].mods[1].folder, "Weather");
    EXPECT_EQ(all[0].mods[1].id, "weather_pack");
    EXPECT_EQ(all[0].mods[1].version, "1.2");
    EXPECT_TRUE(all[0].switches.lua_dbg);
    EXPECT_EQ(all[0].extra, "-nointro");
    // Only the launcher's own records were added.
    Files after = Tree();
    // rfind with position 0 is a starts-with test. It drops the launcher's profile records so only
    // the game's own files are compared.
    for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind("LauncherFiles/ModsManager/profiles", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
    // A second start keeps it as it is.
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    EXPECT_EQ(ReadProfiles(), all);
}

// p1 holds no name, so it is not read as a profile. It must stay untouched, Default takes p2, and
// the next free key is p3.
TEST_F(Profiles, TheFirstStartLeavesAnUnreadableProfileFileAsItIs) {
    const std::string unreadable = "[profile]\nextra = -nointro\n";  // no name: not read as a profile
    game.Write("LauncherFiles/ModsManager/profiles/p1.profile", unreadable);
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    EXPECT_EQ(game.Read("LauncherFiles/ModsManager/profiles/p1.profile"), unreadable);
    const std::vector<Profile> all = ReadProfiles();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key, "p2");
    EXPECT_EQ(all[0].name, "Default");
    EXPECT_EQ(ActiveProfileKey(), "p2");
    EXPECT_EQ(NewProfileKey(), "p3");
}

TEST_F(Profiles, ASwitchThereAndBackGivesEachItsOwn) {
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    // Snapshot of Default's setup, taken after its record exists.
    const Files a = Tree();
    // B: Fonts instead of Weather, its own save and user.ltx waiting aside.
    Profile b{NewProfileKey(), "Test setup", {{"Hand Placed", "", "", ""}, {"Fonts", "", "", ""}}, {false, true, false}, "-b"};
    ASSERT_TRUE(WriteProfile(b));
    // B's kept saves and settings sit under appdata/profiles/<key>, from where the switch moves
    // them in.
    game.Write("appdata/profiles/" + b.key + "/savedgames/b1.sav", "save B");
    game.Write("appdata/profiles/" + b.key + "/user.ltx", "renderer renderer_r4\n");

    // The switches and text passed here are the ones in force for the leaving profile. They are
    // stored into p1's record, as the checks on a_record show.
    const SwitchResult to_b = SwitchProfile(b.key, {true, false, false}, "-nointro");
    ASSERT_EQ(to_b.outcome, SwitchOutcome::switched);
    // B's switches and text are the caller's to apply; A's as they stood are kept.
    EXPECT_EQ(to_b.active, b);
    const std::optional<Profile> a_record = ReadProfile("p1");
    ASSERT_TRUE(a_record);
    EXPECT_TRUE(a_record->switches.lua_dbg);
    EXPECT_EQ(a_record->extra, "-nointro");
    EXPECT_EQ(ActiveProfileKey(), b.key);
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/Fonts"));
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/Hand Placed"));
    // Weather, not in B, is moved out to available_addons.
    EXPECT_TRUE(fs::exists(game.path() / "available_addons/Weather"));
    EXPECT_EQ(game.Read("appdata/savedgames/b1.sav"), "save B");
    EXPECT_FALSE(fs::exists(game.path() / "appdata/savedgames/a1.sav"));
    EXPECT_EQ(game.Read("appdata/user.ltx"), "renderer renderer_r4\n");
    // A completed switch leaves no journal behind.
    EXPECT_FALSE(fs::exists(game.path() / kProfileSwitchJournal));

    // B plays: a new save, another setting.
    game.Write("appdata/savedgames/b2.sav", "save B two");
    game.Write("appdata/user.ltx", "renderer renderer_r4\nvid_mode 1280x800\n");
    // B's state after play, for comparison after the second switch back to B.
    const Files b_played = Tree();

    ASSERT_EQ(SwitchProfile("p1", {}, "").outcome, SwitchOutcome::switched);
    Files back = Tree();
    // A whole again, byte for byte; B's files wait aside.
    EXPECT_EQ(back.at("appdata/savedgames/a1.sav"), std::string("\0\1save A", 8));
    EXPECT_EQ(back.at("appdata/user.ltx"), "renderer renderer_r2\r\n");
    EXPECT_EQ(back.at("appdata/profiles/" + b.key + "/savedgames/b2.sav"), "save B two");
    // Everything of the game's but the launcher's records is as it was.
    const auto game_files = [](Files files) {
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("LauncherFiles", 0) == 0 || it->first.rfind("appdata/profiles", 0) == 0
                     ? files.erase(it)
                     : std::next(it);
        return files;
    };
    EXPECT_EQ(game_files(back), game_files(a));

    ASSERT_EQ(SwitchProfile(b.key, {}, "").outcome, SwitchOutcome::switched);
    // B comes back as it was played, including b2.sav and the added vid_mode line.
    EXPECT_EQ(game_files(Tree()), game_files(b_played));
}

TEST_F(Profiles, ASwitchIsRefusedWhileTheGameRunsAndChangesNothing) {
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    Profile b{NewProfileKey(), "B", {}, {}, ""};
    ASSERT_TRUE(WriteProfile(b));
    const Files before = Tree();
    // This test's own process id is recorded as the running engine, so SwitchProfile treats the
    // game as running.
    RecordRunningEngine(getpid());
    EXPECT_EQ(SwitchProfile(b.key, {}, "").outcome, SwitchOutcome::game_running);
    // Cleared before the other two refusals are checked.
    ForgetRunningEngine();
    EXPECT_EQ(SwitchProfile("p9", {}, "").outcome, SwitchOutcome::no_such_profile);
    EXPECT_EQ(SwitchProfile("p1", {}, "").outcome, SwitchOutcome::already_active);
    // None of the three refused calls may change any file.
    EXPECT_EQ(Tree(), before);
}

TEST_F(Profiles, ACopyTakesTheActiveSetupAndAnEmptyOneNothing) {
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    // With the second argument true, the mods and kept files come from the active profile, while
    // the switches and extra text are the ones passed in.
    const std::optional<Profile> copy = CreateProfile("Copy", true, {false, false, true}, "-x");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->mods, ReadProfile("p1")->mods);
    EXPECT_TRUE(copy->switches.no_prefetch);
    EXPECT_EQ(copy->extra, "-x");
    EXPECT_EQ(game.Read("appdata/profiles/" + copy->key + "/savedgames/a1.sav"), std::string("\0\1save A", 8));
    EXPECT_EQ(game.Read("appdata/profiles/" + copy->key + "/user.ltx"), "renderer renderer_r2\r\n");
    // With false, the profile starts with no mods. Its lua_dbg switch reads false even though true
    // was passed, and no kept-files folder is made.
    const std::optional<Profile> empty = CreateProfile("Plain", false, {true, true, true}, "-y");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->mods.empty());
    EXPECT_FALSE(empty->switches.lua_dbg);
    EXPECT_FALSE(fs::exists(game.path() / ("appdata/profiles/" + empty->key)));
    // Default, Copy and Plain.
    EXPECT_EQ(ReadProfiles().size(), 3u);

    // The plain one: no mods enabled, no saves, the engine's own settings.
    ASSERT_EQ(SwitchProfile(empty->key, {}, "").outcome, SwitchOutcome::switched);
    EXPECT_FALSE(fs::exists(game.path() / "appdata/mods/Weather"));
    EXPECT_FALSE(fs::exists(game.path() / "appdata/mods/Hand Placed"));
    EXPECT_FALSE(fs::exists(game.path() / "appdata/savedgames"));
    EXPECT_FALSE(fs::exists(game.path() / "appdata/user.ltx"));
    // Its copy of the Default setup: the same mods again, its own saves.
    ASSERT_EQ(SwitchProfile(copy->key, {}, "").outcome, SwitchOutcome::switched);
    EXPECT_TRUE(fs::exists(game.path() / "appdata/mods/Weather"));
    EXPECT_EQ(game.Read("appdata/savedgames/a1.sav"), std::string("\0\1save A", 8));
    // Default's save now waits under p1, while Copy's own copy of it is the live one.
    EXPECT_EQ(game.Read("appdata/profiles/p1/savedgames/a1.sav"), std::string("\0\1save A", 8));
}

TEST_F(Profiles, NamesAreOneLineAndEachOnce) {
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    const struct {
        std::string name;
        bool usable;
    } cases[] = {{"Big pack", true}, {"Default", false}, {"", false}, {"two\nlines", false}, {"Ünïcode ✓", true}};
    for (const auto& c : cases) EXPECT_EQ(CreateProfile(c.name, false, {}, "").has_value(), c.usable) << c.name;
    // p2 is "Big pack", the first usable name above. Taking another profile's name is refused;
    // re-giving its own name succeeds.
    EXPECT_FALSE(RenameProfile("p2", "Default"));
    EXPECT_TRUE(RenameProfile("p2", "Renamed"));
    EXPECT_TRUE(RenameProfile("p2", "Renamed"));  // its own name again
    EXPECT_EQ(ReadProfile("p2")->name, "Renamed");
}

TEST_F(Profiles, DeletingTakesItsKeptFilesAndNeverTheActiveOne) {
    ASSERT_TRUE(EnsureDefaultProfile({}, ""));
    const std::optional<Profile> copy = CreateProfile("Copy", true, {}, "");
    ASSERT_TRUE(copy);
    // The active profile cannot be deleted, and its live save stays in place.
    EXPECT_FALSE(DeleteProfile("p1"));
    EXPECT_TRUE(fs::exists(game.path() / "appdata/savedgames/a1.sav"));
    // Deletion removes the record and the profile's kept folder, but not the live save.
    EXPECT_TRUE(DeleteProfile(copy->key));
    EXPECT_FALSE(ReadProfile(copy->key));
    EXPECT_FALSE(fs::exists(game.path() / ("appdata/profiles/" + copy->key)));
    EXPECT_TRUE(fs::exists(game.path() / "appdata/savedgames/a1.sav"));
}

TEST_F(Profiles, ASwitchKnowsWhatItsModsShareAndWhatChangedSince) {
    game.Write("available_addons/Lighting/gamedata/Weather.LTX", "lighting");
    game.Write("available_addons/Lighting/gamedata/own.ltx", "own");
    Profile target{"p5", "T", {{"Weather", "weather_pack", "1.2", ""}, {"Lighting", "", "", ""}, {"Fonts", "", "", ""}}, {}, ""};
    // Weather's w.ltx is not Lighting's Weather.LTX: only a shared spelling counts.
    game.Write("available_addons/Fonts/gamedata/W.ltx", "fonts' copy");
    const ConflictCheck check = ProfileConflicts(target);
    ASSERT_TRUE(check.ok());
    ASSERT_EQ(check.conflicts.size(), 1u);
    // The conflict is keyed by the later mod, Fonts, and lists its own path, then the path it
    // shares.
    EXPECT_EQ(check.conflicts.at("Fonts"), (std::vector<SharedFile>{{"gamedata/W.ltx", "gamedata/w.ltx"}}));

    // The manifest is set to the current hash of weather_pack's manifest, so Weather counts as
    // unchanged.
    target.mods[0].manifest = Sha256OfFileOrEmpty(ManifestPathFor("weather_pack"));
    EXPECT_EQ(ChangedSinceRecorded(target), std::vector<std::string>{});
    // A new recorded version changes Weather, and the folder Gone does not exist. Both are
    // reported, in the profile's mod order.
    ASSERT_TRUE(RecordDownload("weather_pack", "1.3", {"Weather"}));
    target.mods.push_back({"Gone", "", "", ""});
    EXPECT_EQ(ChangedSinceRecorded(target), (std::vector<std::string>{"Weather", "Gone"}));
}

}  // namespace
