// Switching profiles: 20 mods of 2,000 files each go out and 20 others come
// in, with the saves folder and user.ltx swapped, all on one file system
// (every move a rename). Each iteration switches there and back.
//
//   build/bench/profile_switch_bench
//
// The 80,000 files are laid out once per run under $TMPDIR (a disk, as the
// game folder is, so the journal's flushes count), and removed at the end.
#include "core/game_paths.h"
#include "profiles/profile.h"
#include "profiles/profile_switch.h"
#include "support/game_folder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kModsPerProfile = 20;
constexpr int kFilesPerMod = 2000;

void MakeMod(const fs::path& mod) {
    for (int i = 0; i < kFilesPerMod; ++i) {
        const fs::path dir = mod / "gamedata" / ("d" + std::to_string(i / 200));
        if (i % 200 == 0) fs::create_directories(dir);
        const int fd = ::open((dir / ("f" + std::to_string(i) + ".dds")).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
}

struct Fixture {
    fs::path root;
    std::string previous_root;
    Fixture() {
        root = fs::temp_directory_path() / ("velmora-profile-bench-" + std::to_string(getpid()));
        ResetLauncherState();
        for (int m = 0; m < 2 * kModsPerProfile; ++m)
            MakeMod(root / (m < kModsPerProfile ? "appdata/mods" : "available_addons") / ("M" + std::to_string(m)));
        fs::create_directories(root / "appdata/savedgames");
        fs::current_path(root);
        app_data_root = "appdata\\";
        mod_dir = "appdata\\mods\\";
    }
    ~Fixture() {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(root, ec);
    }
};

void BM_SwitchProfile(benchmark::State& state) {
    Fixture f;
    GameRootAt game_root(f.root.string());
    EnsureDefaultProfile({}, "");
    Profile other{"p2", "Other", {}, {}, ""};
    for (int m = kModsPerProfile; m < 2 * kModsPerProfile; ++m) other.mods.push_back({"M" + std::to_string(m), "", "", ""});
    WriteProfile(other);
    for (auto _ : state) {
        if (SwitchProfile("p2", {}, "").outcome != SwitchOutcome::switched ||
            SwitchProfile("p1", {}, "").outcome != SwitchOutcome::switched) {
            state.SkipWithError("a switch failed");
            break;
        }
    }
    state.counters["switches"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SwitchProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
