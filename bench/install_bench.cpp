// The launcher's whole installation of a mod's zip (every check, the staging
// folder, the placement, the installed-mods list) beside `bsdtar -xf`
// (libarchive's own tool) on the same archive, for four shapes of archive:
//
//   build/bench/install_bench --benchmark_counters_tabular=true
//
// Each archive is made once per run in a scratch folder under $TMPDIR (with
// `zip`, or `7z` for LZMA) and removed at the end. The two sides alternate,
// `kRounds` runs each, each into a fresh folder on the same file system
// (what the previous run wrote is removed untimed); the counters are the
// medians, the quickest and slowest run of each side, the ratio of the
// medians, and the median CPU time of each side. In the launcher an installation runs on a background task: the
// caller here takes the same lowered priority, and bsdtar is started at it
// too, so a busy machine slows both alike.
#include "mods/archive.h"
#include "platform/thread_priority.h"
#include "support/game_folder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;

struct Shape {
    const char* name;
    int files;
    size_t file_size;
    const char* pack;  // run in the source folder: packs "mod" into $OUT
};

const Shape kShapes[] = {
    {"2000x100KB_deflate", 2000, 100 * 1000, "zip -q -r \"$OUT\" mod"},
    {"20000x4KB_deflate", 20000, 4 * 1000, "zip -q -r \"$OUT\" mod"},
    {"8x40MB_deflate", 8, 40 * 1000 * 1000, "zip -q -r \"$OUT\" mod"},
    {"500x200KB_lzma", 500, 200 * 1000, "7z a -bd -tzip -mm=LZMA \"$OUT\" mod >/dev/null"},
};

// Text-like data: words from a small vocabulary with random numbers, so the
// codec has real work (deflate about 3:1) rather than a run of one byte.
std::string FileContent(std::mt19937& rng, size_t size) {
    static const char* words[] = {"texture", "mesh", "sound", "alife", "spawn", "weapon", "ammo",
                                  "section", "=", "\r\n", "0.25", "true", "false", "[", "]"};
    std::string s;
    s.reserve(size + 16);
    while (s.size() < size) {
        s += words[rng() % 15];
        s += ' ';
        if (rng() % 4 == 0) s += std::to_string(rng() % 100000);
    }
    s.resize(size);
    return s;
}

// One shape's archive, made once.
struct Fixture {
    fs::path root;
    fs::path archive;
    explicit Fixture(const Shape& shape) {
        root = fs::temp_directory_path() / ("velmora-install-bench-" + std::to_string(getpid()) + "-" + shape.name);
        fs::create_directories(root / "src");
        std::mt19937 rng(42);
        for (int i = 0; i < shape.files; ++i) {
            const fs::path p = root / "src/mod" / ("dir" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".ltx");
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << FileContent(rng, shape.file_size);
        }
        archive = root / "mod.zip";
        const std::string cmd = "cd '" + (root / "src").string() + "' && OUT='" + archive.string() + "' && " + shape.pack;
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "packing failed: %s\n", cmd.c_str());
        fs::remove_all(root / "src");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs(const struct rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// InstallArchives on a thread of its own at the background priority, as the
// download task runs it; standard output (a line per file) goes nowhere.
bool InstallOnce(const std::string& archive, double& ms, double& cpu_ms) {
    std::fflush(stdout);
    const int real_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    bool ok = false;
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    std::thread task([&] {
        LowerThisThreadPriority();
        const auto start = std::chrono::steady_clock::now();
        ok = InstallArchives({archive}, InstallOptions{}).ok;
        ms = Milliseconds(std::chrono::steady_clock::now() - start);
    });
    task.join();
    getrusage(RUSAGE_SELF, &after);
    cpu_ms = CpuMs(after) - CpuMs(before);
    std::fflush(stdout);
    dup2(real_stdout, STDOUT_FILENO);
    close(devnull);
    close(real_stdout);
    return ok;
}

// `bsdtar -xf archive -C out`, started at the background priority.
bool BsdtarOnce(const fs::path& archive, const fs::path& out, double& ms, double& cpu_ms) {
    fs::create_directories(out);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        (void)setpriority(PRIO_PROCESS, 0, std::min(getpriority(PRIO_PROCESS, 0) + kBackgroundNice, 19));
        execlp("bsdtar", "bsdtar", "-xf", archive.c_str(), "-C", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ms = Milliseconds(std::chrono::steady_clock::now() - start);
    cpu_ms = CpuMs(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_InstallBesideBsdtar(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    Fixture f(shape);
    const fs::path game = f.root / "game";
    const fs::path tar_out = f.root / "bsdtar";
    fs::create_directories(game);
    const fs::path previous = fs::current_path();
    fs::current_path(game);
    std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // The installation deletes its archive: hand it a second name for the same file.
            fs::remove_all(game / "available_addons");
            fs::remove(game / "mod.zip");
            fs::create_hard_link(f.archive, game / "mod.zip");
            double ms = 0, cpu_ms = 0;
            if (!InstallOnce("mod.zip", ms, cpu_ms)) {
                state.SkipWithError("installation failed");
                break;
            }
            ours.push_back(ms);
            ours_cpu.push_back(cpu_ms);
            fs::remove_all(tar_out);
            if (!BsdtarOnce(f.archive, tar_out, ms, cpu_ms)) {
                state.SkipWithError("bsdtar failed");
                break;
            }
            theirs.push_back(ms);
            theirs_cpu.push_back(cpu_ms);
        }
        if (!ours.empty()) state.SetIterationTime(Median(ours) / 1000.0);
    }
    fs::current_path(previous);
    if (ours.empty() || theirs.empty()) return;
    state.counters["ours_ms"] = Median(ours);
    state.counters["ours_min"] = *std::min_element(ours.begin(), ours.end());
    state.counters["ours_max"] = *std::max_element(ours.begin(), ours.end());
    state.counters["bsdtar_ms"] = Median(theirs);
    state.counters["bsdtar_min"] = *std::min_element(theirs.begin(), theirs.end());
    state.counters["bsdtar_max"] = *std::max_element(theirs.begin(), theirs.end());
    state.counters["ratio"] = Median(ours) / Median(theirs);
    // CPU time (every thread's, user and system): what the work costs, steadier
    // than wall time when other processes take the cores.
    state.counters["ours_cpu_ms"] = Median(ours_cpu);
    state.counters["bsdtar_cpu_ms"] = Median(theirs_cpu);
}
BENCHMARK(BM_InstallBesideBsdtar)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
