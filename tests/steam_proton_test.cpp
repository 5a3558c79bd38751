// Proton from the Steam libraries: the library list, the builds found and
// their order, the runner chosen when umu-run and Wine are missing, and the
// start through `proton run` with the variables Proton needs.
#include "engine/game_launch.h"
#include "engine/steam_proton.h"
#include "platform/process.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(LibraryFolders, ReadsThePathsOfBothForms) {
    const struct {
        const char* vdf;
        std::vector<std::string> folders;
    } cases[] = {
        {R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/deck/.local/share/Steam"
		"label"		""
		"apps"
		{
			"228980"		"1234"
		}
	}
	"1"
	{
		"path"		"/run/media/mmcblk0p1"
		"label"		"SD card"
	}
})",
         {"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}},
        // The form of older clients: numbered keys with the folder as value.
        {"\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1600000000\"\n\t\"1\"\t\"/mnt/games\"\n}\n",
         {"/mnt/games"}},
        // Escapes inside strings; a "path" deeper down (an app's) is not a library.
        {R"("libraryfolders" { "0" { "path" "/g/with \"quote\" and \\ slash" "apps" { "path" "/no" } } })",
         {R"(/g/with "quote" and \ slash)"}},
        {"", {}},
        {"\"libraryfolders\" { \"0\" { \"path\" ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(LibraryFolders(c.vdf), c.folders) << c.vdf;
}

// A home with a Steam installation (reached twice: ~/.steam/steam links to
// it), a second library on another drive, and Proton builds in both and in
// compatibilitytools.d.
class FakeSteam {
public:
    FakeSteam() {
        root = (home.path() / ".local/share/Steam").string();
        drive = (home.path() / "drive").string();
        fs::create_directories(home.path() / ".steam");
        fs::create_directories(root);
        fs::create_symlink(root, home.path() / ".steam/steam");
        Write(root + "/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root +
                                                          "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + drive +
                                                          "\"\n\t}\n}\n");
        Proton(root + "/steamapps/common/Proton 8.0", "1690000000 proton-8.0-5\n");
        Proton(drive + "/steamapps/common/Proton 9.0", "1710000000 proton-9.0-2\n");
        Proton(root + "/compatibilitytools.d/GE-Proton9-7", "");
        // Neither counts: no proton script, and a game that is not Proton.
        fs::create_directories(root + "/steamapps/common/Proton 7.0");
        Proton(root + "/steamapps/common/Halcyon", "1800000000 halcyon\n");
    }
    // A Proton build whose script writes its arguments and environment (with
    // nothing from PATH: the engine's start may run with an empty one).
    void Proton(const std::string& folder, const std::string& version) const {
        Write(folder + "/proton",
              "#!/bin/sh\n/usr/bin/env > \"${0%/*}/env.txt\"\nprintf '%s\\n' \"$@\" > \"${0%/*}/args.txt\"\n");
        fs::permissions(folder + "/proton", fs::perms::owner_all);
        if (!version.empty()) Write(folder + "/version", version);
    }
    static void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    TempDir home;
    std::string root, drive;
};

TEST(FindProtonBuilds, EveryLibraryOnceNewestFirst) {
    FakeSteam steam;
    EXPECT_EQ(SteamRoots(steam.home.path().string()), std::vector<std::string>{(steam.home.path() / ".steam/steam").string()});
    const std::vector<ProtonBuild> builds = FindProtonBuilds(steam.home.path().string());
    std::vector<std::string> names, folders;
    for (const ProtonBuild& b : builds) {
        names.push_back(b.name);
        folders.push_back(b.folder);
        EXPECT_EQ(fs::canonical(b.steam_root), fs::canonical(steam.root)) << b.folder;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"proton-9.0-2", "proton-8.0-5", "GE-Proton9-7"}));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(fs::canonical(folders[0]), fs::canonical(steam.drive + "/steamapps/common/Proton 9.0"));
    EXPECT_TRUE(FindProtonBuilds((steam.home.path() / "nobody").string()).empty());
    EXPECT_TRUE(FindProtonBuilds("").empty());
}

TEST(FindProtonBuilds, WithoutVersionFilesTheNamesAreComparedAsVersions) {
    FakeSteam steam;
    for (const char* name : {"Proton 10.0", "Proton 9.0-beta", "Proton 9.10"})
        steam.Proton(steam.root + "/compatibilitytools.d/" + name, "");
    std::vector<std::string> names;
    for (const ProtonBuild& b : FindProtonBuilds(steam.home.path().string()))
        if (b.build == 0) names.push_back(b.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Proton 10.0", "Proton 9.10", "Proton 9.0-beta", "GE-Proton9-7"}));
}

TEST(ChooseRunnerFor, ProtonWhereUmuAndWineAreMissing) {
    FakeSteam steam;
    TempDir bin;
    const std::string newest = steam.drive + "/steamapps/common/Proton 9.0";
    const std::string older = steam.root + "/steamapps/common/Proton 8.0";
    auto find = [&](const std::string& named) {
        const std::string home = steam.home.path().string();
        const ProtonBuild b = named.empty() ? FindProtonBuilds(home).front() : ProtonBuildAt(named, home);
        return ProtonRunner{b.folder, b.steam_root};
    };
    struct Case {
        std::vector<std::string> on_path;
        std::string engine_proton;
        std::string expected;  // the runner's program: a name on PATH or a Proton folder
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        // umu-run stays first; engine_proton is then its PROTONPATH.
        {{"umu-run", "wine"}, older, "umu-run", {"umu-run"}},
        // Without umu-run, engine_proton names the Proton to start, before Wine.
        {{"wine"}, older, older, {"umu-run", older}},
        {{"wine"}, "", "wine", {"umu-run", "wine"}},
        // A named folder without Proton in it: the search goes on.
        {{"wine"}, steam.root + "/steamapps/common/Proton 7.0", "wine",
         {"umu-run", steam.root + "/steamapps/common/Proton 7.0", "wine"}},
        {{}, "", newest, {"umu-run", "wine", "Proton (Steam)"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(bin.path());
        for (const std::string& p : c.on_path) FakeSteam::Write((bin.path() / p).string(), "#!/bin/sh\n");
        for (const std::string& p : c.on_path) fs::permissions(bin.path() / p, fs::perms::owner_all);
        const RunnerSettings settings{"", "", "umu-default", c.engine_proton};
        const RunnerChoice got = ChooseRunnerFor(settings, find, bin.path().string(), {"umu-run", "wine"});
        EXPECT_EQ(got.tried, c.tried) << c.expected;
        ASSERT_FALSE(got.argv.empty()) << c.expected;
        const bool proton = c.expected.find('/') != std::string::npos;
        EXPECT_EQ(got.proton, proton);
        const std::vector<std::string> argv =
            proton ? std::vector<std::string>{c.expected + "/proton", "run"}
                   : std::vector<std::string>{(bin.path() / c.expected).string()};
        EXPECT_EQ(got.argv, argv);
    }
    // Nothing anywhere: no runner, and the message names the Steam search too.
    fs::remove_all(bin.path());
    const RunnerSettings none{"", "", "umu-default", ""};
    const RunnerChoice got = ChooseRunnerFor(none, [](const std::string&) { return ProtonRunner{}; },
                                             bin.path().string(), {"umu-run", "wine"});
    EXPECT_TRUE(got.argv.empty());
    EXPECT_EQ(got.tried, (std::vector<std::string>{"umu-run", "wine", "Proton (Steam)"}));
}

// The launcher's own engine start: engine_proton names a Proton build of the
// player's Steam library, and `proton run` gets the engine's line, the
// compatibility-data folder (the prefix setting's folder) and the Steam folder.
TEST(EngineStartFor, StartsTheEngineThroughProtonRun) {
    FakeSteam steam;
    TempGameFolder game;
    game.Write("bin/Halcyon.exe", std::string("MZ\x90\0\x03\0\0\0", 8));
    const std::string older = steam.root + "/steamapps/common/Proton 8.0";
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    setenv("HOME", steam.home.path().c_str(), 1);
    EngineStart start = EngineStartFor("bin/Halcyon.exe -start x");
    start.runner.runner.clear();
    start.runner.prefix = "appdata/compat";
    start.runner.proton = older;
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    const EngineRun run = RunEngine(start);
    setenv("PATH", old_path.c_str(), 1);
    setenv("HOME", saved_home.c_str(), 1);
    ASSERT_EQ(run.problem, LaunchProblem::None) << run.error;
    EXPECT_TRUE(run.exited);
    std::ifstream args_file(older + "/args.txt");
    std::string args((std::istreambuf_iterator<char>(args_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "run\nbin/Halcyon.exe\n-start\nx\n");
    std::ifstream env_file(older + "/env.txt");
    std::string env((std::istreambuf_iterator<char>(env_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(env.find("\nSTEAM_COMPAT_DATA_PATH=" + game.Path("appdata/compat") + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nSTEAM_COMPAT_CLIENT_INSTALL_PATH=" + (steam.home.path() / ".steam/steam").string() + "\n"),
              std::string::npos)
        << env;
    EXPECT_TRUE(fs::is_directory(game.path() / "appdata/compat")) << "the compatibility-data folder is made";
}

}  // namespace
