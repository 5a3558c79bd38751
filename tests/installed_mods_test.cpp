/*
 * Tests the listing, conflict check, enabling, disabling and uninstalling of mods that live in two
 * places: disabled mods under available_addons and enabled mods under the engine mod folder named
 * by the global mod_dir. Each test gets its own TempGameFolder, and SetUp points mod_dir back at
 * the game's appdata mods folder. MakeMod builds mod folders from a flat Tree. Names turns a
 * listing into "name+" or "name-" strings, so one vector comparison checks both order and enabled
 * state. The last tests check that a refresh run on a worker reaches the shared installed_mods
 * list only when the frame thread drains its posted tasks, while a refresh on the frame thread
 * replaces the list at once.
 */
#include "core/game_paths.h"
#include "core/tasks.h"
#include "mods/archive.h"
#include "mods/installed_mods.h"
#include "mods/mod_conflicts.h"
#include "mods/mod_moves.h"
#include "mods/mod_uninstall.h"
#include "mods/registry.h"
#include "support/extract_archive.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Spelled with backslashes, yet mods written under the forward-slash path that Enabled() builds
// are listed as enabled, so the code under test has to map this form onto that folder.
constexpr const char* kModDir = "appdata\\mods\\";

// Folder contents: names ending in "/" are (empty) folders, others files.
using Tree = std::vector<std::string>;

// The mod folder is created even for an empty Tree, so an empty mod is still listed ("Mod1"
// below). Every file holds "data of <item>", and later Read checks compare against that text;
// items must be non-empty because back() is read.
void MakeMod(const TempGameFolder& game, const std::string& where, const Tree& tree) {
    fs::create_directories(game.path() / where);
    for (const std::string& item : tree) {
        if (item.back() == '/')
            fs::create_directories(game.path() / where / item);
        else
            game.Write(where + "/" + item, "data of " + item);
    }
}

std::string Addon(const std::string& name) { return std::string("available_addons/") + name; }
std::string Enabled(const std::string& name) { return std::string("appdata/mods/") + name; }

// For example, an enabled "mod2" gives "mod2+" and a disabled "Mod1" gives "Mod1-".
std::vector<std::string> Names(const std::vector<InstalledMod>& mods) {
    std::vector<std::string> names;
    for (const InstalledMod& m : mods) names.push_back(m.name + (m.enabled ? "+" : "-"));
    return names;
}

// A descriptor limit under which only `free` more files can be opened
// (descriptors are handed out lowest first, so holes count too).
rlim_t LimitLeavingFreeDescriptors(int free) {
    // Counts upward from descriptor 0 and counts only the closed ones, so the limit lands one past
    // the free-th closed slot. Example with 0 to 3 open and free = 2: slots 4 and 5 are counted,
    // the loop leaves fd at 6, and a limit of 6 allows exactly slots 4 and 5.
    int fd = 0;
    for (int left = free; left > 0; ++fd)
        if (fcntl(fd, F_GETFD) == -1) --left;
    return static_cast<rlim_t>(fd);
}

class InstalledModsTest : public ::testing::Test {
protected:
    // mod_dir is a global that some tests clear or point elsewhere, so it is reset before every
    // test to keep that change from leaking into the next one.
    void SetUp() override { mod_dir = kModDir; }
    TempGameFolder game;
};

TEST_F(InstalledModsTest, ListsBothPlacesInNaturalOrder) {
    MakeMod(game, Addon("mod10"), {"a"});
    MakeMod(game, Addon("Mod1"), {});
    // A dot-prefixed staging folder must stay out of the listing, and so must the loose file
    // below.
    MakeMod(game, Addon(".velmora-move-x"), {"staging"});  // a move or install in flight
    MakeMod(game, Enabled("mod2"), {"b"});
    game.Write("available_addons/loose_file.zip", "not a folder");
    // The expected order ignores letter case and compares digit runs as numbers: 1 < 2 < 10,
    // although "mod10" sorts before "mod2" byte by byte.
    EXPECT_EQ(Names(ListInstalledMods()), (std::vector<std::string>{"Mod1-", "mod2+", "mod10-"}));

    mod_dir.clear();  // no engine mod folder: only the disabled mods
    EXPECT_EQ(Names(ListInstalledMods()), (std::vector<std::string>{"Mod1-", "mod10-"}));
}

TEST_F(InstalledModsTest, MissingFoldersListNothing) { EXPECT_TRUE(ListInstalledMods().empty()); }

TEST_F(InstalledModsTest, NamesThatDoNotOrderStrictlyAreAllKept) {
    // "1a" ties with "01", "01" with "1b", yet "1a" < "1b": a sort that trusts
    // the comparator may lose or duplicate records.
    std::vector<std::string> expected;
    // Twelve names for each stem, 48 in all, so the listing's sort meets many inconsistent
    // comparisons.
    for (int i = 0; i < 12; ++i) {
        for (const char* stem : {"1a", "01", "1b", "001"}) {
            const std::string name = stem + std::to_string(i);
            MakeMod(game, Addon(name), {});
            expected.push_back(name);
        }
    }
    std::vector<std::string> got;
    for (const InstalledMod& m : ListInstalledMods()) got.push_back(m.name);
    // Both sides are sorted here, so only a lost or duplicated name fails the test, not the
    // listing's own order.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// Only regular files are reported, so "empty/" yields nothing; a missing mod folder gives an empty
// set rather than an error.
TEST_F(InstalledModsTest, ListModFilesGivesRegularFilesRelativeWithSlashes) {
    MakeMod(game, Addon("m"), {"textures/a.dds", "config/deep/b.ltx", "empty/", "top.txt"});
    const auto files = ListModFiles(Addon("m"));
    EXPECT_EQ(files, (std::unordered_set<std::string>{"textures/a.dds", "config/deep/b.ltx", "top.txt"}));
    EXPECT_TRUE(ListModFiles(Addon("missing")).empty());
}

// One table row: the candidate's tree, the enabled and disabled mods set up around it, and the
// expected map from enabled-mod name to shared files, each written as {candidate's spelling, other
// mod's spelling}.
struct ConflictCase {
    const char* what;
    Tree candidate;
    std::map<std::string, Tree> enabled;   // in the engine mod folder
    std::map<std::string, Tree> disabled;  // other mods in available_addons
    ConflictMap expected;
};

// Shared under one spelling.
SharedFile Same(const std::string& path) { return SharedFile{path, path}; }

TEST_F(InstalledModsTest, FindConflictsComparesWithEnabledModsAsWineSeesPaths) {
    // The rows show the rules: ASCII letter case is folded in both file and folder names, bytes
    // outside ASCII are compared as they are, folders alone never conflict, disabled mods are
    // never compared, and an enabled folder with the candidate's own name counts as another mod.
    const ConflictCase cases[] = {
        {"one shared file", {"textures/a.dds", "config/b.ltx"}, {{"other", {"textures/a.dds"}}}, {},
         {{"other", {Same("textures/a.dds")}}}},
        {"letter case of file and folder differs", {"Textures/A.dds", "own.txt"}, {{"other", {"textures/a.dds"}}}, {},
         {{"other", {{"Textures/A.dds", "textures/a.dds"}}}}},
        {"only the folder's case differs", {"Gamedata/x.ltx"}, {{"other", {"gamedata/x.ltx", "gamedata/y.ltx"}}}, {},
         {{"other", {{"Gamedata/x.ltx", "gamedata/x.ltx"}}}}},
        {"non-ASCII letters are not folded", {"\xC3\x84.dds"}, {{"other", {"\xC3\xA4.dds"}}}, {}, {}},
        {"two enabled mods, byte order", {"x.txt", "y.txt"}, {{"zeta", {"x.txt"}}, {"Alpha", {"y.txt", "X.TXT"}}}, {},
         {{"Alpha", {{"x.txt", "X.TXT"}, Same("y.txt")}}, {"zeta", {Same("x.txt")}}}},
        {"folders never conflict", {"textures/", "own.txt"}, {{"other", {"Textures/", "else.txt"}}}, {}, {}},
        {"candidate without files", {"empty/", "deeper/still/"}, {{"other", {"x"}}}, {}, {}},
        {"disabled mods are not compared", {"x.txt"}, {}, {{"sleeping", {"x.txt"}}}, {}},
        {"same-named folder already enabled", {"x.txt", "y.txt"}, {{"cand", {"y.txt"}}}, {}, {{"cand", {Same("y.txt")}}}},
    };
    // Both mod places are wiped at the start of each row, so one row's mods never show up in the
    // next.
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(game.path() / "available_addons", ec);
        fs::remove_all(game.path() / "appdata", ec);
        MakeMod(game, Addon("cand"), c.candidate);
        for (const auto& [name, tree] : c.enabled) MakeMod(game, Enabled(name), tree);
        for (const auto& [name, tree] : c.disabled) MakeMod(game, Addon(name), tree);
        // The candidate is always the disabled folder "cand"; only enabled mods are compared with
        // it.
        const ConflictCheck got = FindConflicts("cand");
        EXPECT_TRUE(got.ok()) << got.error;
        EXPECT_EQ(got.conflicts, c.expected);
    }
}

// A walk that fails half-way must not read as "nothing shared": here the
// process runs out of file descriptors inside a deep enabled mod (an
// unreadable folder would do, but root reads every folder).
TEST_F(InstalledModsTest, FolderWalkErrorIsAnErrorNotNoConflicts) {
    MakeMod(game, Addon("cand"), {"x.txt"});
    std::string deep = "deep";
    // Sixty nested levels, far more than the 20 descriptors left free, so a walk that keeps one
    // open folder per level runs out on its way down.
    for (int i = 0; i < 60; ++i) deep += "/d";
    MakeMod(game, Enabled("other"), {"x.txt", deep + "/leaf.txt"});

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // Only 20 more descriptors can be opened while the check runs.
    tight.rlim_cur = LimitLeavingFreeDescriptors(20);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const ConflictCheck check = FindConflicts("cand");
    // The limit is restored before any expectation, so the final FindConflicts call and later
    // tests run with the normal limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(check.ok());
    // clear() is false too, so a caller that checks clear() alone does not take the failure for
    // "no conflicts".
    EXPECT_FALSE(check.clear());
    // The error text names the folder where the walk stopped.
    EXPECT_NE(check.error.find("deep/d"), std::string::npos) << check.error;
    EXPECT_TRUE(check.conflicts.empty());
    EXPECT_TRUE(FindConflicts("cand").ok());  // with descriptors to spare the same check answers
}

TEST_F(InstalledModsTest, UninstallRemovesOnlyADisabledModAndForgetsItsIds) {
    struct Case {
        const char* what;
        bool in_addons, in_mod_dir;
        std::string name;
        bool ok;
    };
    // Only the first row may succeed: a mod that is enabled, or also has an enabled copy, is
    // refused, and so are a missing mod and a name with a path in it.
    const Case cases[] = {
        {"disabled", true, false, "m", true},
        {"enabled", false, true, "m", false},
        {"a disabled copy of an enabled mod", true, true, "m", false},
        {"missing", false, false, "m", false},
        {"not a plain name", true, false, "../available_addons/m", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(game.path() / "available_addons", ec);
        fs::remove_all(game.path() / "appdata", ec);
        if (c.in_addons) MakeMod(game, Addon("m"), {"a.txt", "sub/b.txt"});
        if (c.in_mod_dir) MakeMod(game, Enabled("m"), {"c.txt"});
        // The registry ties mod_id to folder "m" in two sections; every mod_id line must go
        // exactly when the uninstall succeeds.
        game.Write(kRegistryPath, "[DownloadedModsStatus]\nmod_id = true\n\n[DownloadedModsFolders]\nmod_id = m\n\n");
        const UninstallResult result = UninstallMod(c.name);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        // error is tested as a truth value: empty on success, set on every refusal.
        EXPECT_EQ(!result.error, c.ok);
        // The disabled folder survives whenever the uninstall is refused, and it is gone when it
        // succeeds.
        EXPECT_EQ(fs::exists(game.path() / Addon("m")), c.in_addons && !c.ok);
        EXPECT_EQ(fs::exists(game.path() / Enabled("m/c.txt")), c.in_mod_dir);
        EXPECT_EQ(game.Read(kRegistryPath).find("mod_id") == std::string::npos, c.ok);
        std::vector<std::string> left;
        // The error_code overload yields no entries when available_addons is missing, instead of
        // throwing.
        for (const auto& e : fs::directory_iterator(game.path() / "available_addons", ec)) left.push_back(e.path().filename());
        // After a successful removal, no staging folder may be left in available_addons.
        EXPECT_TRUE(left.empty() || !c.ok);  // no hidden leftovers after a removal
    }
}

TEST_F(InstalledModsTest, EnableAndDisableMoveTheFolder) {
    MakeMod(game, Addon("m"), {"a.txt"});
    // Enabling moves the folder, so its content reappears under the engine mod folder and the
    // source is gone.
    EXPECT_TRUE(EnableMod("m"));
    EXPECT_EQ(game.Read(Enabled("m/a.txt")), "data of a.txt");
    EXPECT_FALSE(fs::exists(game.path() / Addon("m")));
    EXPECT_FALSE(EnableMod("m"));  // no longer there
    EXPECT_TRUE(DisableMod("m"));
    EXPECT_EQ(game.Read(Addon("m/a.txt")), "data of a.txt");
    EXPECT_FALSE(DisableMod("m"));
    // Even "m/../m", which resolves to "m", is refused: only plain names are accepted, and the mod
    // stays where it was.
    for (const char* odd : {"", ".", "..", "m/../m"}) EXPECT_FALSE(EnableMod(odd)) << odd;
    EXPECT_TRUE(fs::exists(game.path() / Addon("m/a.txt")));
}

TEST_F(InstalledModsTest, EnableFailsOntoANonEmptyFolderOfTheSameName) {
    MakeMod(game, Addon("m"), {"a.txt"});
    MakeMod(game, Enabled("m"), {"b.txt"});
    // A non-empty folder of the same name blocks the move, and both folders keep their files.
    EXPECT_FALSE(EnableMod("m"));
    EXPECT_EQ(game.Read(Addon("m/a.txt")), "data of a.txt");
    EXPECT_EQ(game.Read(Enabled("m/b.txt")), "data of b.txt");
}

TEST_F(InstalledModsTest, EmptyModDirRefusesWithoutTouchingTheDisk) {
    MakeMod(game, Addon("m"), {"a.txt"});
    mod_dir.clear();
    EXPECT_FALSE(EnableMod("m"));
    EXPECT_FALSE(DisableMod("m"));
    EXPECT_TRUE(fs::exists(game.path() / Addon("m/a.txt")));
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(game.path())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    // The game folder holds nothing beyond what the test and TempGameFolder put there, so no mod
    // folder was created on the way to the refusal.
    EXPECT_EQ(top, (std::vector<std::string>{"available_addons", "fsgame.ltx"}));
}

// A second file system: /dev/shm when it is one, else the copy path forced.
TEST_F(InstalledModsTest, MoveAcrossFileSystemsCopiesThenRemoves) {
    struct stat here {}, shm {};
    TempDir other_holder;  // keeps the forced-copy variant tidy
    fs::path other = other_holder.path() / "mods";
    // The deleter removes the /dev/shm folder however the test ends. It stays null in the
    // forced-copy case, and unique_ptr does not call its deleter on null.
    std::unique_ptr<fs::path, void (*)(fs::path*)> shm_dir(nullptr, [](fs::path* p) {
        std::error_code ec;
        fs::remove_all(*p, ec);
        delete p;
    });
    MoveOptions options;
    // Different device numbers for the working folder and /dev/shm mean a real second file system.
    // Otherwise always_copy sends the move down the copy path.
    if (stat(".", &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
        shm_dir.reset(new fs::path("/dev/shm/velmora-mods-test-" + std::to_string(getpid())));
        other = *shm_dir / "mods";
    } else {
        options.always_copy = true;
    }
    // mod_dir is kept with a trailing slash, in the same form as kModDir.
    mod_dir = other.string() + "/";
    MakeMod(game, Addon("m"), {"a.txt", "sub/b.txt", "empty/"});
    EXPECT_TRUE(EnableMod("m", options));
    EXPECT_FALSE(fs::exists(game.path() / Addon("m")));
    // The copy keeps empty folders as well as files.
    EXPECT_TRUE(fs::is_directory(other / "m/empty"));
    EXPECT_TRUE(fs::exists(other / "m/sub/b.txt"));
    EXPECT_TRUE(DisableMod("m", options));
    EXPECT_EQ(game.Read(Addon("m/sub/b.txt")), "data of sub/b.txt");
    EXPECT_FALSE(fs::exists(other / "m"));

    // A copy that fails (a pipe cannot be copied) leaves the source whole and
    // takes the partial copy away.
    options.always_copy = true;
    // A named pipe in the source makes the forced copy fail.
    ASSERT_EQ(mkfifo((game.path() / Addon("m/zz_pipe")).c_str(), 0644), 0);
    EXPECT_FALSE(EnableMod("m", options));
    EXPECT_FALSE(fs::exists(other / "m"));
    EXPECT_EQ(game.Read(Addon("m/a.txt")), "data of a.txt");
    EXPECT_TRUE(fs::exists(game.path() / Addon("m/sub/b.txt")));
}

TEST_F(InstalledModsTest, WorkerRefreshIsSwappedInAtFrameStartKeepingTickedBoxes) {
    MakeMod(game, Addon("a"), {"x"});
    MakeMod(game, Addon("b"), {"y"});
    // Marks this thread as the one that draws frames; a refresh from any other thread has to go
    // through the frame's task queue.
    Tasks::NameFrameThread();  // this thread draws the frames
    installed_mods = ListInstalledMods();
    // The tick exists only in memory; the folder is still in available_addons, so a fresh listing
    // alone would show "a-". The "a+" after the swap shows that ticked boxes are carried over.
    installed_mods[0].enabled = true;  // "a" ticked, its conflict pending: folder not moved

    MakeMod(game, Addon("c"), {"z"});
    std::thread worker([] { RefreshInstalledMods(); });
    worker.join();
    // The worker has finished, but its list waits in the frame queue until the next drain.
    EXPECT_EQ(Names(installed_mods), (std::vector<std::string>{"a+", "b-"}));  // not yet swapped

    Tasks::DrainFrameTasks();
    EXPECT_EQ(Names(installed_mods), (std::vector<std::string>{"a+", "b-", "c-"}));
    // A drain with nothing posted leaves the list as it was.
    Tasks::DrainFrameTasks();  // nothing new: unchanged
    EXPECT_EQ(Names(installed_mods), (std::vector<std::string>{"a+", "b-", "c-"}));
}

TEST_F(InstalledModsTest, ExtractionOnAWorkerHandsItsListToTheFrame) {
    Tasks::NameFrameThread();
    ASSERT_TRUE(WriteTestZip("new.zip", {{"fresh/a.txt", "a"}}));
    std::atomic<int> current{0}, count{0};
    std::atomic<bool> ok{false};
    std::thread worker([&] {
        ExtractProgress progress{&current, &count, {}};
        ok = ExtractArchive("new.zip", &progress);
    });
    // The frame goes on drawing (reading the list) while the worker runs.
    for (int frame = 0; frame < 50 && count.load() == 0; ++frame) {
        Tasks::DrainFrameTasks();
        EXPECT_LE(installed_mods.size(), 1u);
    }
    worker.join();
    ASSERT_TRUE(ok);
    // After the join, one more drain swaps in the list the worker posted.
    Tasks::DrainFrameTasks();
    EXPECT_EQ(Names(installed_mods), (std::vector<std::string>{"fresh-"}));
}

TEST_F(InstalledModsTest, RefreshOnTheFrameThreadReplacesAtOnce) {
    MakeMod(game, Addon("a"), {"x"});
    RefreshInstalledMods();
    EXPECT_EQ(Names(installed_mods), (std::vector<std::string>{"a-"}));
    // EnableMod moves the folder, and the next refresh shows the mod as enabled without a drain.
    ASSERT_TRUE(EnableMod("a"));
    RefreshInstalledMods();
    EXPECT_EQ(Names(installed_mods), (std::vector<std::string>{"a+"}));
}

}  // namespace
