// Extraction throughput and peak memory on a 200 MB deflate archive of 2,000
// files, beside Info-ZIP's `unzip -q` on the same archive in the same run;
// and the launcher's whole installation beside `bsdtar -xf` (libarchive's
// own tool) for four shapes of archive (BM_InstallBesideBsdtar, below).
//
//   build/bench/extract_bench --benchmark_counters_tabular=true
//
// Each archive is made once per run (with `zip`, or `7z` for LZMA) in a
// scratch folder under $TMPDIR and removed at the end.
#include "mods/archive.h"
#include "platform/thread_priority.h"
#include "support/extract_archive.h"
#include "support/game_folder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr size_t kFileSize = 100 * 1000;  // 2,000 x 100 kB = 200 MB

// Text-like data: words from a small vocabulary with random numbers, so
// the codec has real work (deflate about 3:1) rather than a run of one byte.
std::string FileContent(std::mt19937& rng, size_t size = kFileSize) {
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

struct Fixture {
    fs::path root;
    fs::path archive;
    long long bytes = 0;
    Fixture() {
        root = fs::temp_directory_path() / ("velmora-extract-bench-" + std::to_string(getpid()));
        fs::create_directories(root / "src");
        std::mt19937 rng(42);
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = root / "src" / "bigmod" / ("dir" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".ltx");
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << FileContent(rng);
            bytes += static_cast<long long>(kFileSize);
        }
        archive = root / "bigmod.zip";
        const std::string cmd = "cd '" + (root / "src").string() + "' && zip -q -1 -r '" + archive.string() + "' bigmod";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zip failed: %s\n", cmd.c_str());
        fs::remove_all(root / "src");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

// User and system CPU time of a usage record.
double CpuMs(const struct rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void BM_ExtractArchive(benchmark::State& state) {
    Fixture& f = Shared();
    const fs::path work = f.root / "ours";
    fs::create_directories(work);
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    const int real_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    long peak_extra_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work / "available_addons");
        // ExtractArchive deletes its archive: hand it a second name for the same file.
        fs::remove(work / "bigmod.zip");
        fs::create_hard_link(f.archive, work / "bigmod.zip");
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak (VmHWM) from now
        const long rss_before = StatusKiB("VmRSS:");
        std::fflush(stdout);
        dup2(devnull, STDOUT_FILENO);  // 2,000 "Extracting:" lines
        state.ResumeTiming();

        const bool ok = ExtractArchive("bigmod.zip", nullptr);

        state.PauseTiming();
        std::fflush(stdout);
        dup2(real_stdout, STDOUT_FILENO);
        if (!ok) state.SkipWithError("extraction failed");
        peak_extra_kib = std::max(peak_extra_kib, StatusKiB("VmHWM:") - rss_before);
        state.ResumeTiming();
    }
    close(devnull);
    close(real_stdout);
    fs::current_path(previous);
    fs::remove_all(work);
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.counters["peak_extra_MiB"] = static_cast<double>(peak_extra_kib) / 1024.0;
}
BENCHMARK(BM_ExtractArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The player's cancel in the middle of the same archive: the time from
// setting the flag until InstallArchives has returned, with the staging
// folder removed (the goal is under 1 s).
void BM_CancelLatency(benchmark::State& state) {
    Fixture& f = Shared();
    const fs::path work = f.root / "cancel";
    fs::create_directories(work);
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    const int real_stdout = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    double worst_ms = 0;
    for (auto _ : state) {
        fs::remove_all(work / "available_addons");
        fs::remove(work / "bigmod.zip");
        fs::create_hard_link(f.archive, work / "bigmod.zip");
        std::fflush(stdout);
        dup2(devnull, STDOUT_FILENO);
        std::atomic<bool> cancel{false};
        std::atomic<int> current{0}, count{0};
        ExtractProgress progress;
        progress.current_entry = &current;
        progress.entry_count = &count;
        InstallResult result;
        InstallOptions options;
        options.progress = &progress;
        options.cancel = &cancel;
        std::thread worker([&] { result = InstallArchives({"bigmod.zip"}, options); });
        while (current.load() < kFiles / 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto start = std::chrono::steady_clock::now();
        cancel = true;
        worker.join();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::fflush(stdout);
        dup2(real_stdout, STDOUT_FILENO);
        state.SetIterationTime(ms / 1000.0);
        worst_ms = std::max(worst_ms, ms);
        if (!result.cancelled || fs::exists(work / "available_addons/bigmod")) state.SkipWithError("not cancelled cleanly");
    }
    close(devnull);
    close(real_stdout);
    fs::current_path(previous);
    fs::remove_all(work);
    state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_CancelLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_UnzipQ(benchmark::State& state) {
    Fixture& f = Shared();
    const fs::path out = f.root / "unzip";
    long peak_kib = 0;
    double cpu_ms = 0;  // the child's, which the CPU column does not see; steadier than wall time on a busy machine
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("unzip", "unzip", "-q", "-o", f.archive.c_str(), "-d", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("unzip failed");
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
        cpu_ms += CpuMs(usage);
    }
    fs::remove_all(out);
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["child_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnzipQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The launcher's whole installation (every check, the staging folder, the
// placement, the installed-mods list) beside `bsdtar -xf` on the same
// archive. The two sides alternate, `kRounds` runs each, each into a fresh
// folder on the same file system (what the previous run wrote is removed
// untimed); the counters are the medians, the quickest and slowest run of
// each side, the ratio of the medians, and the median CPU time of each
// side. In the launcher an installation runs on a background task: the
// caller here takes the same lowered priority, and bsdtar is started at it
// too, so a busy machine slows both alike.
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

// One shape's archive, made once.
struct ShapeFixture {
    fs::path root;
    fs::path archive;
    explicit ShapeFixture(const Shape& shape) {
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
    ~ShapeFixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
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
    ShapeFixture f(shape);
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
