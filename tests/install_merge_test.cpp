// Installations merge into the mod folders already there, updates take away
// only what the previous version brought, uninstalls only the entries' own
// files, and a kill at any point of any of them is settled at the next start.
#include "core/game_paths.h"
#include "mods/archive.h"
#include "mods/installed_mods.h"
#include "mods/manifest.h"
#include "mods/mod_folders.h"
#include "mods/mod_moves.h"
#include "mods/mod_uninstall.h"
#include "mods/registry.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The manifest an installation of `files` (paths below the root) would write.
InstallManifest ManifestOf(const std::string& id, const Files& files) {
    // Each file is recorded with its byte count and the SHA-256 hex of its bytes, in the map's
    // path order.
    InstallManifest m{id, {}, {}};
    for (const auto& [path, data] : files) m.files.push_back(ManifestFile{path, data.size(), Sha256Hex(data)});
    return m;
}

std::vector<ZipWriterEntry> ZipOf(const Files& files) {
    std::vector<ZipWriterEntry> entries;
    for (const auto& [path, data] : files) entries.push_back(ZipWriterEntry{path, data});
    return entries;
}

// Writes the archive as mod.zip and installs it under the given entry id. Stdout is captured so
// the installer's output is shown only if the installation fails. A failure is recorded, but the
// result is still returned for further checks.
InstallResult InstallAs(const std::string& id, const Files& archive) {
    EXPECT_TRUE(WriteTestZip("mod.zip", ZipOf(archive)));
    InstallOptions options;
    options.entry_id = id;
    testing::internal::CaptureStdout();
    InstallResult result = InstallArchives({"mod.zip"}, options);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.ok) << result.reason << "\n" << out;
    return result;
}

// Each test gets a fresh TempGameFolder. The tests also clear and read the same folders by
// relative name.
class MergeTest : public ::testing::Test {
protected:
    // mod_dir is given the engine's mod folder spelled with backslashes, the folder that Mods()
    // names with slashes.
    void SetUp() override { mod_dir = "appdata\\mods\\"; }
    fs::path Addons() const { return game.path() / "available_addons"; }
    fs::path Mods() const { return game.path() / "appdata/mods"; }
    fs::path Work() const { return game.path() / kModsWorkFolder; }
    // Any hidden work folders left in the addons, engine mod or work folder fail the test. The
    // message indexes the first leftover only on failure, because gtest evaluates the streamed
    // text only when the check fails.
    void ExpectNoLeftovers() {
        EXPECT_TRUE(Hidden(Addons()).empty()) << Hidden(Addons())[0];
        EXPECT_TRUE(Hidden(Mods()).empty());
        EXPECT_TRUE(Hidden(Work()).empty());
    }
    TempGameFolder game;
};

// -----------------------------------------------------------------------------
// Installing over what is there
// -----------------------------------------------------------------------------
TEST_F(MergeTest, AnInstallationMergesAndAnUpdateTakesOnlyWhatItsOldVersionBrought) {
    // The files entry "big" recorded for its first version. The disk below then differs from this
    // record: edited.ltx was changed by the player, fix.ltx came from the patch, and mine.txt was
    // never recorded.
    const Files big_v1 = {{"BigMod/gamedata/a.ltx", "a1"},
                          {"BigMod/gamedata/old_only.ltx", "old"},
                          {"BigMod/gamedata/edited.ltx", "as installed"},
                          {"BigMod/gamedata/shared.ltx", "same bytes"}};
    struct Case {
        const char* what;
        bool enabled;                          // BigMod lies in the engine's mod folder
        std::map<std::string, Files> records;  // manifests there before (id -> files)
        std::string registry;                  // downloaded_mods.ini before ("" none)
        std::string id;                        // the entry installed
        Files archive;
        Files expected;                        // BigMod afterwards (below it)
    };
    const Files on_disk = {{"gamedata/a.ltx", "a1"},
                           {"gamedata/old_only.ltx", "old"},
                           {"gamedata/edited.ltx", "changed by the player"},
                           {"gamedata/shared.ltx", "same bytes"},
                           {"gamedata/fix.ltx", "from the patch"},
                           {"mine.txt", "the player's own"}};
    // In the update case, old_only.ltx matches big's record and goes. edited.ltx no longer matches
    // its hash and stays. shared.ltx stays because patch records it too. In the enabled case only
    // big is recorded, so shared.ltx goes as well. Without records, the registry decides: one
    // owner means the folder is replaced whole, and two owners mean a merge that removes nothing.
    const std::vector<Case> cases = {
        {"a patch entry adds one file and keeps everything",
         false,
         {{"big", big_v1}},
         "",
         "patch",
         {{"BigMod/gamedata/fix.ltx", "patch 2"}},
         {{"gamedata/a.ltx", "a1"},
          {"gamedata/old_only.ltx", "old"},
          {"gamedata/edited.ltx", "changed by the player"},
          {"gamedata/shared.ltx", "same bytes"},
          {"gamedata/fix.ltx", "patch 2"},
          {"mine.txt", "the player's own"}}},
        {"an update drops its old files, never the player's, a changed one, or another entry's",
         false,
         {{"big", big_v1},
          {"patch", {{"BigMod/gamedata/fix.ltx", "from the patch"}, {"BigMod/gamedata/shared.ltx", "same bytes"}}}},
         "",
         "big",
         {{"BigMod/gamedata/a.ltx", "a2"}, {"BigMod/gamedata/b.ltx", "new"}},
         {{"gamedata/a.ltx", "a2"},
          {"gamedata/b.ltx", "new"},
          {"gamedata/edited.ltx", "changed by the player"},
          {"gamedata/shared.ltx", "same bytes"},
          {"gamedata/fix.ltx", "from the patch"},
          {"mine.txt", "the player's own"}}},
        {"the same update of an enabled mod happens in the engine's mod folder",
         true,
         {{"big", big_v1}},
         "",
         "big",
         {{"BigMod/gamedata/a.ltx", "a2"}},
         {{"gamedata/a.ltx", "a2"},
          {"gamedata/edited.ltx", "changed by the player"},
          {"gamedata/fix.ltx", "from the patch"},
          {"mine.txt", "the player's own"}}},
        {"an entry installed before records were kept replaces a folder only it installed",
         false,
         {},
         "[DownloadedModsStatus]\nbig = true\n[DownloadedModsFolders]\nbig = BigMod\n",
         "big",
         {{"BigMod/gamedata/a.ltx", "a2"}},
         {{"gamedata/a.ltx", "a2"}}},
        {"but merges into a folder another entry installed too",
         false,
         {},
         "[DownloadedModsFolders]\nbig = BigMod\npatch = BigMod\n",
         "big",
         {{"BigMod/gamedata/a.ltx", "a2"}},
         {{"gamedata/a.ltx", "a2"},
          {"gamedata/old_only.ltx", "old"},
          {"gamedata/edited.ltx", "changed by the player"},
          {"gamedata/shared.ltx", "same bytes"},
          {"gamedata/fix.ltx", "from the patch"},
          {"mine.txt", "the player's own"}}},
        {"a file spelled in another case is the same file to the engine",
         false,
         {{"big", big_v1}},
         "",
         "patch",
         {{"BigMod/GameData/A.ltx", "patched a"}},
         {{"GameData/A.ltx", "patched a"},
          {"GameData/old_only.ltx", "old"},
          {"GameData/edited.ltx", "changed by the player"},
          {"GameData/shared.ltx", "same bytes"},
          {"GameData/fix.ltx", "from the patch"},
          {"mine.txt", "the player's own"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Clears the mod folders, the engine folder and the launcher's files so that no record,
        // registry or tree carries over from the previous case.
        for (const char* folder : {"available_addons", "appdata", "LauncherFiles"}) fs::remove_all(folder, ec);
        const fs::path big = (c.enabled ? Mods() : Addons()) / "BigMod";
        WriteTree(big, on_disk);
        fs::create_directories(Addons());
        // Records are written before the installation, as an earlier installation would have left
        // them.
        for (const auto& [id, files] : c.records) ASSERT_TRUE(WriteManifest(ManifestOf(id, files)));
        if (!c.registry.empty()) game.Write(kRegistryPath, c.registry);

        const InstallResult result = InstallAs(c.id, c.archive);
        EXPECT_EQ(result.folders, std::vector<std::string>{"BigMod"});
        EXPECT_EQ(ReadTree(big, true), c.expected);
        // The mod ends up in exactly one of the two places, the one it started in.
        EXPECT_FALSE(fs::exists((c.enabled ? Addons() : Mods()) / "BigMod"));
        ExpectNoLeftovers();
        // The entry's record is this installation's files, and only those.
        const std::optional<InstallManifest> record = ReadManifest(c.id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->files, ManifestOf(c.id, c.archive).files);
        for (const auto& [id, files] : c.records)
            if (id != c.id) {
                EXPECT_EQ(ReadManifest(id)->files, ManifestOf(id, files).files);
            }
    }
}

// Hard links share the old file: the new version must be written into files
// of its own, never through a link into the old version's.
TEST_F(MergeTest, KeptFilesAreLinkedAndReplacedFilesAreNewFiles) {
    // outside is a hard link to replaced.txt. If the installation wrote through the old file,
    // outside would read "new" instead of "old".
    WriteTree(Addons() / "m", {{"kept.txt", "kept"}, {"replaced.txt", "old"}});
    const fs::path outside = game.path() / "outside.txt";
    fs::create_hard_link(Addons() / "m/replaced.txt", outside);
    InstallAs("m", {{"m/replaced.txt", "new"}});
    EXPECT_EQ(ReadTree(Addons() / "m"), (Files{{"kept.txt", "kept"}, {"replaced.txt", "new"}}));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old");
}

// The old record lists files in Main, Extra and Optional, but the new version has only Main. Extra
// held only the entry's files, so it goes whole. Optional keeps only the player's notes.txt.
TEST_F(MergeTest, AnUpdateTakesTheOldFilesOfAFolderItNoLongerHas) {
    WriteTree(Addons() / "Main", {{"a.txt", "a1"}});
    WriteTree(Addons() / "Extra", {{"x.txt", "x1"}});
    WriteTree(Addons() / "Optional", {{"o.txt", "o1"}, {"notes.txt", "the player's"}});
    ASSERT_TRUE(WriteManifest(
        ManifestOf("entry", {{"Main/a.txt", "a1"}, {"Extra/x.txt", "x1"}, {"Optional/o.txt", "o1"}})));
    InstallAs("entry", {{"Main/a.txt", "a2"}});
    EXPECT_EQ(ReadTree(Addons() / "Main"), (Files{{"a.txt", "a2"}}));
    EXPECT_FALSE(fs::exists(Addons() / "Extra"));
    EXPECT_EQ(ReadTree(Addons() / "Optional", true), (Files{{"notes.txt", "the player's"}}));
    ExpectNoLeftovers();
}

// A file where the installed mod has a folder (or the other way round) is a
// clash the installation refuses; the mod stays as it was.
TEST_F(MergeTest, AFileWhereTheModHasAFolderIsRefusedAndChangesNothing) {
    WriteTree(Addons() / "m", {{"textures/a.dds", "a"}});
    // The archive puts a file at m/textures, where the installed mod has a folder.
    ASSERT_TRUE(WriteTestZip("mod.zip", ZipOf({{"m/textures", "a file now"}})));
    InstallOptions options;
    options.entry_id = "m";
    testing::internal::CaptureStdout();
    const InstallResult result = InstallArchives({"mod.zip"}, options);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, Reason::conflicting_names);
    EXPECT_EQ(ReadTree(Addons() / "m"), (Files{{"textures/a.dds", "a"}}));
    // After the refusal the archive is left in place and no record is written for the entry.
    EXPECT_TRUE(fs::exists("mod.zip"));
    EXPECT_FALSE(ReadManifest("m"));
    ExpectNoLeftovers();
}

TEST_F(MergeTest, ManifestsReadBackAsWrittenAndRefuseDamage) {
    // An id containing spaces, "=" and brackets, a path with spaces and an empty file of size 0
    // must all survive the round trip.
    InstallManifest m = ManifestOf("id with spaces = and [brackets]", {{"a b/c d.txt", "x"}, {"e", ""}});
    m.archives = {std::string(64, 'a'), std::string(64, '0')};  // a volume, then the main archive
    ASSERT_TRUE(WriteManifest(m));
    const std::optional<InstallManifest> back = ReadManifest(m.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, m.id);
    EXPECT_EQ(back->archives, m.archives);
    EXPECT_EQ(back->files, m.files);
    EXPECT_EQ(ReadAllManifests().size(), 1u);
    const std::string text = ManifestText(m);
    // Each damaged text must fail to parse: the text missing its last character, another version
    // header put first, a size with a non-hex hash, a non-numeric size, an archive hash that is
    // not 64 hex characters, and an archive line after a file line.
    for (const std::string& damaged : {text.substr(0, text.size() - 1), std::string("velmora-manifest 2\n") + text,
                                       std::string("velmora-manifest 1\nid=x\n12 abc a.txt\n"),
                                       std::string("velmora-manifest 1\nid=x\nx " + std::string(64, 'a') + " a\n"),
                                       std::string("velmora-manifest 1\nid=x\narchive=ABC\n"),
                                       // an archive line after the files
                                       std::string("velmora-manifest 1\nid=x\n1 " + std::string(64, 'a') + " a\narchive=" +
                                                   std::string(64, 'b') + "\n")})
        EXPECT_FALSE(ParseManifest(damaged)) << damaged;
}

// -----------------------------------------------------------------------------
// Uninstalling
// -----------------------------------------------------------------------------
TEST_F(MergeTest, UninstallTakesOnlyTheEntriesOwnFiles) {
    struct Case {
        const char* what;
        std::map<std::string, Files> records;
        Files on_disk;         // BigMod's files
        // kept_files counts the files that stayed because they were not the entries' own or had
        // changed since they were recorded.
        Files left;            // BigMod afterwards; empty: the folder is gone
        int kept_files;
        std::vector<std::string> still_recorded;  // ids the registry keeps
    };
    // In the last case big also owns Other/o.txt. Uninstalling BigMod removes only BigMod's part,
    // so big stays in the registry with a record cut down to Other.
    const std::vector<Case> cases = {
        {"only the entry's files: the folder goes", {{"big", {{"BigMod/a.txt", "a"}, {"BigMod/d/b.txt", "b"}}}},
         {{"a.txt", "a"}, {"d/b.txt", "b"}}, {}, 0, {}},
        {"the player's file and a changed one stay, with their folder",
         {{"big", {{"BigMod/a.txt", "a"}, {"BigMod/d/b.txt", "b"}, {"BigMod/e/c.txt", "c"}}}},
         {{"a.txt", "a"}, {"d/b.txt", "changed"}, {"e/c.txt", "c"}, {"mine.txt", "mine"}},
         {{"d/b.txt", "changed"}, {"mine.txt", "mine"}}, 2, {}},
        {"two entries in one folder both go",
         {{"big", {{"BigMod/a.txt", "a"}}}, {"patch", {{"BigMod/fix.txt", "f"}}}}, {{"a.txt", "a"}, {"fix.txt", "f"}},
         {}, 0, {}},
        {"an entry keeps its other folder",
         {{"big", {{"BigMod/a.txt", "a"}, {"Other/o.txt", "o"}}}}, {{"a.txt", "a"}}, {}, 0, {"big"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        for (const char* folder : {"available_addons", "LauncherFiles"}) fs::remove_all(folder, ec);
        WriteTree(Addons() / "BigMod", c.on_disk);
        std::string registry = "[DownloadedModsStatus]\n";
        for (const auto& [id, files] : c.records) {
            ASSERT_TRUE(WriteManifest(ManifestOf(id, files)));
            registry += id + " = true\n";
        }
        game.Write(kRegistryPath, registry);

        // The uninstall is given a folder name and acts on every recorded entry with files in it.
        const UninstallResult result = UninstallMod("BigMod");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.kept_files, c.kept_files);
        // Expected forgotten ids are collected in c.records order, which is sorted by id because
        // it is a std::map.
        std::vector<std::string> forgotten;
        for (const auto& [id, files] : c.records)
            if (std::find(c.still_recorded.begin(), c.still_recorded.end(), id) == c.still_recorded.end())
                forgotten.push_back(id);
        EXPECT_EQ(result.forgotten, forgotten);
        if (c.left.empty())
            EXPECT_FALSE(fs::exists(Addons() / "BigMod"));
        else
            EXPECT_EQ(ReadTree(Addons() / "BigMod", true), c.left);
        ExpectNoLeftovers();
        for (const auto& [id, files] : c.records) {
            const bool kept = std::find(c.still_recorded.begin(), c.still_recorded.end(), id) != c.still_recorded.end();
            // Whether the registry still lists an entry is judged by searching for its "id = true"
            // line.
            EXPECT_EQ(game.Read(kRegistryPath).find(id + " = true") != std::string::npos, kept) << id;
            EXPECT_EQ(ReadManifest(id).has_value(), kept) << id;
        }
        if (!c.still_recorded.empty()) {
            const std::optional<InstallManifest> rest = ReadManifest("big");
            ASSERT_TRUE(rest);
            EXPECT_EQ(rest->files, ManifestOf("big", {{"Other/o.txt", "o"}}).files);
        }
    }
}

TEST_F(MergeTest, UninstallWithoutARecordRemovesTheFolderWhole) {
    // Without a record, even the player's mine.txt goes with the folder. The registry must then
    // lose both the status line and the folder line, so "old" appears nowhere.
    WriteTree(Addons() / "Old", {{"a.txt", "a"}, {"mine.txt", "mine"}});
    game.Write(kRegistryPath, "[DownloadedModsStatus]\nold = true\n[DownloadedModsFolders]\nold = Old\n");
    const UninstallResult result = UninstallMod("Old");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.kept_files, 0);
    EXPECT_EQ(result.forgotten, std::vector<std::string>{"old"});
    EXPECT_FALSE(fs::exists(Addons() / "Old"));
    EXPECT_EQ(game.Read(kRegistryPath).find("old"), std::string::npos);
    ExpectNoLeftovers();
}

// -----------------------------------------------------------------------------
// What a kill leaves, and the next start
// -----------------------------------------------------------------------------
TEST_F(MergeTest, StartSettlesEveryLeftoverOfAnInterruptedChange) {
    const Files v1 = {{"a.txt", "old"}}, v2 = {{"a.txt", "new"}};
    struct Case {
        const char* what;
        std::map<std::string, Files> trees;  // path below the game folder -> files
        Files expected;                      // available_addons/m afterwards; empty: gone
    };
    // Each tree is what a kill leaves at some step. A build beside an intact m is dropped. An
    // aside with a build but no m is restored. An m beside a leftover aside keeps the new version.
    // Trash is always removed, and trash alone completes an uninstall. Older folder names, a
    // moved-aside source and the engine folder's work folder are settled the same way.
    const std::vector<Case> cases = {
        {"killed while writing the new version", {{"available_addons/m", v1}, {"available_addons/.velmora-build-aaaaaa/m", v2}}, v1},
        {"killed between the two renames", {{"available_addons/.velmora-aside-bbbbbb/m", v1}, {"available_addons/.velmora-build-bbbbbb/m", v2}}, v1},
        {"killed before the old version was removed", {{"available_addons/m", v2}, {"available_addons/.velmora-aside-cccccc/m", v1}}, v2},
        {"killed while the old version was removed", {{"available_addons/m", v2}, {"available_addons/.velmora-trash-dddddd/m", {{"b.txt", "half"}}}}, v2},
        {"killed during an uninstall's removal", {{"available_addons/.velmora-trash-eeeeee/m", v1}}, {}},
        {"an earlier version's staging", {{"available_addons/m", v1}, {"available_addons/.install-Q1w2E3/m", v2}}, v1},
        {"an earlier version's uninstall", {{"available_addons/.velmora-removing-m", v1}}, {}},
        {"an earlier version's move, source set aside", {{"available_addons/.velmora-moved-m", v1}}, v1},
        {"the engine folder's work folder", {{"available_addons/m", v1}, {std::string(kModsWorkFolder) + "/.velmora-copy-ffffff/m", v2}}, v1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        for (const char* folder : {"available_addons", "appdata", "LauncherFiles"}) fs::remove_all(folder, ec);
        fs::create_directories(Addons());
        fs::create_directories(Mods());
        for (const auto& [path, files] : c.trees) WriteTree(game.path() / path, files);
        EXPECT_TRUE(RecoverModFolders());
        // A folder that is gone reads as an empty tree, which is what the cases expecting nothing
        // compare against.
        EXPECT_EQ(ReadTree(Addons() / "m"), c.expected);
        // Recovery never leaves m in the engine's mod folder.
        EXPECT_FALSE(fs::exists(Mods() / "m"));
        ExpectNoLeftovers();
    }
}

// A real process installing updates over and over is killed at random
// moments; after each kill the next start finds the mod whole, as one of the
// two versions, and nothing else.
TEST_F(MergeTest, KilledAtRandomMomentsAnUpdateLeavesOneWholeVersion) {
    // v1 has 200 files across 7 subfolders. v2 drops every file with i divisible by 3 (67 files),
    // changes the other 133 and adds new.txt, giving 134 files. A mix of the two therefore shows
    // both in contents and in which files exist.
    Files v1, v2;
    for (int i = 0; i < 200; ++i) {
        v1["m/d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = "version one " + std::to_string(i);
        if (i % 3) v2["m/d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = "version two " + std::to_string(i);
    }
    v2["m/new.txt"] = "only in two";
    // Strips the two-character "m/" prefix so the maps compare with ReadTree of the m folder
    // itself.
    auto below = [](const Files& files) {
        Files out;
        for (const auto& [path, data] : files) out[path.substr(2)] = data;
        return out;
    };
    const Files one = below(v1), two = below(v2);
    ASSERT_TRUE(WriteTestZip("v1.zip", ZipOf(v1)));
    ASSERT_TRUE(WriteTestZip("v2.zip", ZipOf(v2)));
    fs::create_directories(Addons());
    // A fixed seed makes the kill moments the same on every run.
    std::mt19937 random(12345);
    int interrupted = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Installs the two versions in turn until it is killed.
            if (!std::freopen("/dev/null", "w", stdout)) _exit(4);
            for (int i = 0;; ++i) {
                // Alternates v2, v1, v2 and so on. A fresh copy before each installation keeps
                // whatever the installer does with install.zip away from the two source archives.
                const char* zip = i % 2 ? "v1.zip" : "v2.zip";
                fs::copy_file(zip, "install.zip", fs::copy_options::overwrite_existing);
                InstallOptions options;
                options.entry_id = "m";
                if (!InstallArchives({"install.zip"}, options).ok) _exit(3);
            }
        }
        // Somewhere in the first few installations: before, during or after a swap.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // An unsignalled end means the child hit one of its error exits.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the installing process ended by itself: " << WEXITSTATUS(status);
        // Counts the rounds whose kill left hidden work folders to settle, checked before recovery
        // runs.
        interrupted += !Hidden(Addons()).empty();
        EXPECT_TRUE(RecoverModFolders());
        const Files now = ReadTree(Addons() / "m");
        // An empty tree is accepted for a kill that came before any installation had put m in
        // place.
        if (!now.empty()) {
            EXPECT_TRUE(now == one || now == two) << "a mix of versions, " << now.size() << " files";
        }
        ExpectNoLeftovers();
        std::error_code ec;
        // Removes the copy a killed child may have left, so the next round starts without it.
        fs::remove("install.zip", ec);
    }
    std::cerr << "[ note ] " << interrupted << " kills left something to settle\n";
}

}  // namespace
