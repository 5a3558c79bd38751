// Chaos: processes that install, update, enable, disable and uninstall mods
// at random are killed (SIGKILL) at random moments; a fresh process then
// starts as the launcher does (recovery), and the game folder must hold:
//
// - every mod folder once (in available_addons or in the engine's mod
//   folder, never both), whole, byte-identical to a version it had;
// - a registry that reads, and every folder it records for a downloaded
//   entry is there;
// - no leftover: no dot-named container, no move journal, no temporary file.
//
// Some rounds run a second process on the same folder: it must change
// nothing while the first one manages the mods. The engine's mod folder is
// on another file system when a tmpfs can be mounted (moves then copy).
//
// Profile switches are killed the same way: the folder must then hold the
// old profile or the new one whole (its mods enabled and only those of the
// two, its saves and user.ltx in place, the other's kept aside).
//
// VELMORA_CHAOS_ROUNDS sets the rounds (50 by default; bench/run_chaos.sh
// runs more).
#include "config/ini_file.h"
#include "core/game_paths.h"
#include "mods/archive.h"
#include "mods/game_folder_lock.h"
#include "mods/installed_mods.h"
#include "mods/mod_folders.h"
#include "mods/mod_moves.h"
#include "mods/mod_uninstall.h"
#include "mods/mod_update.h"
#include "mods/pending_enable.h"
#include "mods/registry.h"
#include "profiles/profile.h"
#include "profiles/profile_switch.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string id;
    std::vector<std::string> folders;
    Files v1, v2;  // paths below the mod folders' root
};

// Two versions that differ in every way an update can: files changed,
// dropped and added, and (for beta) a folder of its own per version.
std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    Entry alpha{"alpha", {"Alpha"}, {}, {}};
    Entry beta{"beta", {"Beta", "BetaExtra"}, {}, {}};
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(i);
        alpha.v1["Alpha/gamedata/d" + std::to_string(i % 5) + "/f" + n + ".ltx"] = "alpha one " + n;
        if (i % 4) alpha.v2["Alpha/gamedata/d" + std::to_string(i % 5) + "/f" + n + ".ltx"] = "alpha two " + n;
        beta.v1["Beta/textures/t" + n + ".dds"] = std::string(200 + i, 'b');
        if (i % 3) beta.v2["Beta/textures/t" + n + ".dds"] = std::string(300 + i, 'B');
        if (i < 40) beta.v1["BetaExtra/x" + n] = "extra one " + n;
    }
    alpha.v2["Alpha/new_in_two.txt"] = "two";
    entries.push_back(alpha);
    entries.push_back(beta);
    return entries;
}

// What one folder of an entry holds in a version (paths below the folder).
Files FolderOf(const Files& version, const std::string& folder) {
    Files out;
    for (const auto& [path, data] : version)
        if (path.compare(0, folder.size() + 1, folder + "/") == 0) out[path.substr(folder.size() + 1)] = data;
    return out;
}

std::vector<ZipWriterEntry> ZipOf(const Files& files) {
    std::vector<ZipWriterEntry> entries;
    for (const auto& [path, data] : files) entries.push_back(ZipWriterEntry{path, data, kZipDeflate});
    return entries;
}

// One worker: random changes until it is killed. Its stdout goes nowhere.
[[noreturn]] void Work(unsigned seed, const std::vector<Entry>& entries) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(4);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(4);
    TakeGameFolderLock();  // the second process of a round finds it held
    std::mt19937 random(seed);
    const std::string archive = "work-" + std::to_string(getpid()) + ".zip";
    for (unsigned step = 0;; ++step) {
        const Entry& e = entries[random() % entries.size()];
        const std::string& folder = e.folders[random() % e.folders.size()];
        switch (random() % 6) {
        case 0:
        case 1: {  // a download of either version, as an update when installed
            const bool two = random() % 2;
            fs::copy_file(two ? e.id + "-2.zip" : e.id + "-1.zip", archive, fs::copy_options::overwrite_existing);
            std::vector<std::string> disabled;
            Why reason;
            if (!DisableForUpdate(InstalledFoldersOf(e.id), disabled, reason)) break;
            InstallOptions options;
            options.entry_id = e.id;
            const InstallResult r = InstallArchives({archive}, options);
            if (!r.ok) {
                RestoreEnabled(disabled);
                break;
            }
            RecordDownload(e.id, two ? "2" : "1", r.folders);
            const std::vector<std::string> again = FoldersToEnableAfterUpdate(disabled, r.folders);
            if (!disabled.empty()) RecordFoldersToEnable(disabled, again);
            for (const std::string& f : again) EnableMod(f);
            RemovePendingEnables(again);
            break;
        }
        case 2:
        case 3:
            EnableMod(folder);
            break;
        case 4:
            DisableMod(folder);
            break;
        case 5:
            UninstallMod(folder);
            break;
        }
    }
}

// A fresh process starting as the launcher does: recovery, then the
// enabling an update left unfinished.
bool RecoverInFreshProcess() {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stderr)) _exit(4);
        if (TakeGameFolderLock() != GameFolderLock::Held) _exit(5);
        if (!RecoverModFolders()) _exit(6);
        const std::vector<std::string> pending = PendingEnables();
        for (const std::string& folder : pending) EnableMod(folder);
        RemovePendingEnables(pending);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ChaosTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_dir = "appdata\\mods\\";
        fs::create_directories(Addons());
        fs::create_directories(game.path() / "appdata");
        for (const Entry& e : entries) {
            ASSERT_TRUE(WriteTestZip(e.id + "-1.zip", ZipOf(e.v1)));
            ASSERT_TRUE(WriteTestZip(e.id + "-2.zip", ZipOf(e.v2)));
        }
    }
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    }

    // The engine's mod folder on another file system where one can be
    // mounted (root): every enable and disable is then a journalled copy.
    void PlaceModFolder(bool other_file_system) {
        const fs::path tmpfs = holder.path() / "tmpfs";
        fs::create_directories(tmpfs);
        if (other_file_system && mount("velmora-chaos", tmpfs.c_str(), "tmpfs", 0, "size=256m") == 0) {
            mounted = tmpfs;
            fs::create_directory_symlink(tmpfs, Mods());
            return;
        }
        if (other_file_system)
            std::cerr << "[ note ] no tmpfs (" << std::strerror(errno) << "): moves stay on one file system\n";
        fs::create_directories(Mods());
    }

    void RunRounds();

    fs::path Addons() const { return game.path() / "available_addons"; }
    fs::path Mods() const { return game.path() / "appdata/mods"; }

    // Everything that is wrong with the game folder now, one line each.
    std::vector<std::string> Violations() {
        std::vector<std::string> wrong;
        for (const Entry& e : entries) {
            for (const std::string& folder : e.folders) {
                const bool in_addons = fs::exists(fs::symlink_status(Addons() / folder));
                const bool in_mods = fs::exists(fs::symlink_status(Mods() / folder));
                if (in_addons && in_mods) wrong.push_back(folder + " is in both places");
                if (!in_addons && !in_mods) continue;
                const Files now = ReadTree((in_addons ? Addons() : Mods()) / folder, true);
                if (now != FolderOf(e.v1, folder) && now != FolderOf(e.v2, folder))
                    wrong.push_back(folder + " is no version it had (" + std::to_string(now.size()) + " files)");
            }
        }
        IniFile registry;
        const bool readable = registry.Load(kRegistryPath) || !fs::exists(kRegistryPath);
        if (!readable) wrong.push_back("the registry does not read");
        for (const Entry& e : entries) {
            if (!registry.GetBool(kRegistrySection, e.id, false)) continue;
            for (const std::string& folder : InstalledFoldersOf(e.id))
                if (!fs::exists(Addons() / folder) && !fs::exists(Mods() / folder))
                    wrong.push_back("the registry records " + folder + " of " + e.id + ", which is not there");
        }
        for (const fs::path& place : {Addons(), Mods(), game.path() / kModsWorkFolder})
            for (const std::string& hidden : Hidden(place)) wrong.push_back("leftover " + (place / hidden).string());
        if (fs::exists(kMoveJournalPath)) wrong.push_back("a move journal is left");
        for (const fs::path& folder : {fs::path("LauncherFiles/ModsManager"), fs::path("LauncherFiles/ModsManager/manifests")}) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().find(".tmp-") != std::string::npos)
                    wrong.push_back("temporary file " + it->path().string());
        }
        return wrong;
    }

    TempGameFolder game;
    TempDir holder;
    fs::path mounted;
    const std::vector<Entry> entries = Entries();
};

void ChaosTest::RunRounds() {
    const char* env = std::getenv("VELMORA_CHAOS_ROUNDS");
    const int rounds = env ? std::max(1, std::atoi(env)) : 50;
    // Printed, so that a failing run's sequence of changes can be had again
    // (the moments of the kills depend on the machine).
    const char* seed_env = std::getenv("VELMORA_CHAOS_SEED");
    const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
    std::cerr << "[ note ] VELMORA_CHAOS_SEED=" << seed << "\n";
    std::mt19937 random(seed);
    int violations = 0, second_rounds = 0, unsettled = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool second = round % 4 == 3;
        second_rounds += second;
        std::vector<pid_t> workers;
        for (int w = 0; w < (second ? 2 : 1); ++w) {
            const unsigned seed = random();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) Work(seed, entries);
            workers.push_back(pid);
        }
        // Anywhere in the first few dozen changes: between two of them, in
        // a copy, between the renames of a swap, in a removal.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 250000)(random)));
        for (const pid_t pid : workers) kill(pid, SIGKILL);
        for (const pid_t pid : workers) {
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "a worker ended by itself: " << WEXITSTATUS(status);
        }
        // How often the kill left something half-done (coverage of the run).
        bool half_done = fs::exists(kMoveJournalPath);
        for (const fs::path& place : {Addons(), Mods(), game.path() / kModsWorkFolder})
            half_done = half_done || !Hidden(place).empty();
        unsettled += half_done;
        ASSERT_TRUE(RecoverInFreshProcess()) << "round " << round << ": recovery did not settle everything";
        for (const std::string& v : Violations()) {
            ADD_FAILURE() << "round " << round << (second ? " (two processes)" : "") << ": " << v;
            ++violations;
        }
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(game.path()))
            if (e.path().filename().string().rfind("work-", 0) == 0) fs::remove(e.path(), ec);
    }
    std::cerr << "[ note ] " << rounds << " rounds (" << second_rounds << " with two processes), "
              << (mounted.empty() ? "one file system" : "mod folder on a tmpfs") << ", " << unsettled
              << " kills left something half-done, " << violations << " violations\n";
}

TEST_F(ChaosTest, KillsLeaveEveryModWholeInOnePlace) {
    PlaceModFolder(false);
    RunRounds();
}

TEST_F(ChaosTest, KillsDuringCopiesToAnotherFileSystemLeaveEveryModWholeInOnePlace) {
    PlaceModFolder(true);
    RunRounds();
}

// Two profiles over ten mods of 150 files: A enables M0-M4, B M0 and M5-M9;
// each has its own saves and user.ltx.
class ProfileChaosTest : public ChaosTest {
protected:
    struct Setup {
        std::string key;
        std::set<std::string> mods;
        Files saves;
        std::string user_ltx;
    };

    void MakeProfiles() {
        app_data_root = "appdata\\";
        for (int m = 0; m < 10; ++m) WriteTree(Addons() / ModName(m), ModFiles(m));
        for (int m = 0; m < 5; ++m) ASSERT_TRUE(EnableMod(ModName(m)));
        WriteTree(game.path() / "appdata/savedgames", a.saves);
        game.Write("appdata/user.ltx", a.user_ltx);
        ASSERT_TRUE(EnsureDefaultProfile({}, ""));
        Profile pb{"p2", "B", {}, {}, ""};
        for (const std::string& m : b.mods) pb.mods.push_back({m, "", "", ""});
        ASSERT_TRUE(WriteProfile(pb));
        WriteTree(game.path() / "appdata/profiles/p2/savedgames", b.saves);
        game.Write("appdata/profiles/p2/user.ltx", b.user_ltx);
    }
    static std::string ModName(int m) { return "M" + std::to_string(m); }
    static Files ModFiles(int m) {
        Files files;
        for (int i = 0; i < 150; ++i) files["gamedata/f" + std::to_string(i)] = std::string(500 + i, char('a' + m));
        return files;
    }

    // What is wrong with the folder as the profile it says is active.
    std::vector<std::string> NotWhole() {
        std::vector<std::string> wrong;
        const std::string active = ActiveProfileKey();
        if (active != a.key && active != b.key) return {"active profile '" + active + "'"};
        const Setup& on = active == a.key ? a : b;
        const Setup& off = active == a.key ? b : a;
        for (int m = 0; m < 10; ++m) {
            const bool in_mods = fs::exists(Mods() / ModName(m));
            if (in_mods != (on.mods.count(ModName(m)) > 0)) wrong.push_back(ModName(m) + (in_mods ? " enabled" : " not enabled"));
            const fs::path where = in_mods ? Mods() / ModName(m) : Addons() / ModName(m);
            if (ReadTree(where) != ModFiles(m)) wrong.push_back(ModName(m) + " is not whole");
        }
        if (ReadTree(game.path() / "appdata/savedgames") != on.saves) wrong.push_back("the saves are not " + on.key + "'s");
        if (game.Read("appdata/user.ltx") != on.user_ltx) wrong.push_back("user.ltx is not " + on.key + "'s");
        if (ReadTree(game.path() / ("appdata/profiles/" + off.key + "/savedgames")) != off.saves)
            wrong.push_back(off.key + "'s saves are not kept aside");
        if (game.Read("appdata/profiles/" + off.key + "/user.ltx") != off.user_ltx)
            wrong.push_back(off.key + "'s user.ltx is not kept aside");
        if (fs::exists(kProfileSwitchJournal)) wrong.push_back("the switch journal is left");
        return wrong;
    }

    Setup a{"p1", {"M0", "M1", "M2", "M3", "M4"}, {{"a1.sav", "save of A"}, {"a2.sav", "another of A"}}, "renderer renderer_r2\r\n"};
    Setup b{"p2", {"M0", "M5", "M6", "M7", "M8", "M9"}, {{"b1.sav", "save of B"}}, "renderer renderer_r4\n"};
};

TEST_F(ProfileChaosTest, KillsDuringASwitchSettleToOneProfileWhole) {
    PlaceModFolder(true);  // moves copy when they can: more moments to be killed in
    MakeProfiles();
    const char* env = std::getenv("VELMORA_CHAOS_ROUNDS");
    const int rounds = std::max(30, env ? std::atoi(env) : 40);
    const unsigned seed = std::random_device{}();
    std::cerr << "[ note ] seed " << seed << "\n";
    std::mt19937 random(seed);
    int cut_short = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string to = ActiveProfileKey() == a.key ? b.key : a.key;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stderr)) _exit(4);
            TakeGameFolderLock();
            _exit(SwitchProfile(to, {}, "").outcome == SwitchOutcome::switched ? 0 : 3);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 120000)(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "round " << round << ": the switch failed by itself";
        cut_short += fs::exists(kProfileSwitchJournal);
        const pid_t recovery = fork();
        if (recovery == 0) {
            if (!std::freopen("/dev/null", "w", stderr)) _exit(4);
            if (TakeGameFolderLock() != GameFolderLock::Held) _exit(5);
            _exit(RecoverModFolders() && RecoverProfileSwitch() ? 0 : 6);
        }
        waitpid(recovery, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": recovery failed";
        for (const std::string& v : NotWhole()) ADD_FAILURE() << "round " << round << " (to " << to << "): " << v;
        if (HasFailure()) break;
    }
    std::cerr << "[ note ] " << rounds << " switches, " << cut_short << " cut short by the kill, "
              << (mounted.empty() ? "one file system" : "mod folder on a tmpfs") << "\n";
}

}  // namespace
