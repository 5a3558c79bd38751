// Large downloads over several connections, side by side with the tools a
// player would use instead, on the same local host in the same iteration:
//
// - BM_CappedHost: a host that paces every connection to 4 MB/s (as mod
//   hosts and mirrors cap theirs): the launcher (download_connections 4)
//   against `aria2c -x4 -s4` and `curl -o`. Counters: each tool's MB/s,
//   vs_aria2 = aria2c's time / ours, vs_curl = curl's time / ours (above 1:
//   we are faster).
// - BM_UncappedHost: the same host without a cap, no catalogue hash: the
//   launcher against `curl -o` (vs_curl as above).
//
// VELMORA_BENCH_DOWNLOAD_MB sets the file's size (500 by default). Files go
// to /dev/shm when it is a tmpfs, so the disk does not set the pace. Without
// aria2c (Debian's aria2) its column is left out.
#include "mods/segmented_transfer.h"
#include "support/http_server.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

size_t BodySize() {
    const char* mb = std::getenv("VELMORA_BENCH_DOWNLOAD_MB");
    return static_cast<size_t>(mb ? std::max(1, std::atoi(mb)) : 500) * 1024 * 1024;
}

std::shared_ptr<RangedFile> LargeFile(long long bytes_per_second) {
    auto file = std::make_shared<RangedFile>();
    file->body.resize(BodySize());
    for (size_t i = 0; i < file->body.size(); ++i) file->body[i] = static_cast<char>((i * 2654435761u) >> 24);
    file->bytes_per_second = bytes_per_second;
    return file;
}

bool Run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveAria2() { return Run({"sh", "-c", "command -v aria2c >/dev/null"}); }

fs::path ScratchFolder() {
    const fs::path dir = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                         ("velmora-segments-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

template <typename F>
double Seconds(F&& run, bool& ok) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void SideBySide(benchmark::State& state, long long cap, bool with_aria2) {
    LocalHttpServer server;
    const std::shared_ptr<RangedFile> file = LargeFile(cap);
    server.ServeRanged("/big.zip", file);
    const std::string url = server.Url("/big.zip");
    const fs::path dir = ScratchFolder();
    const std::string ours = (dir / "ours.zip").string();
    with_aria2 = with_aria2 && HaveAria2();
    double ours_s = 0, aria2_s = 0, curl_s = 0;
    int round = 0;
    for (auto _ : state) {
        bool ok = true;
        auto launcher = [&] {
            DownloadRequest request;
            request.link = url;
            request.path = ours;
            CURL* curl = NewTransfer();
            const DownloadResult r = DownloadFileFrom(curl, request, TransferOptions{});
            curl_easy_cleanup(curl);
            return r.ok && fs::file_size(ours) == file->body.size();
        };
        auto aria2 = [&] {
            return Run({"aria2c", "-q", "-x4", "-s4", "--allow-overwrite=true", "--auto-file-renaming=false",
                        "--file-allocation=none", "-d", dir.string(), "-o", "aria2.zip", url}) &&
                   fs::file_size(dir / "aria2.zip") == file->body.size();
        };
        auto curl = [&] {
            return Run({"curl", "-s", "-o", (dir / "curl.zip").string(), url}) &&
                   fs::file_size(dir / "curl.zip") == file->body.size();
        };
        // The order turns every round, so none of them always runs first.
        double a = 0, b = 0, c = 0;
        if (round++ % 2 == 0) {
            a = Seconds(launcher, ok);
            if (with_aria2) b = Seconds(aria2, ok);
            c = Seconds(curl, ok);
        } else {
            c = Seconds(curl, ok);
            if (with_aria2) b = Seconds(aria2, ok);
            a = Seconds(launcher, ok);
        }
        if (!ok) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.SetIterationTime(a);
        ours_s += a;
        aria2_s += b;
        curl_s += c;
        ForgetDownload(ours);
        fs::remove(dir / "aria2.zip");
        fs::remove(dir / "curl.zip");
    }
    fs::remove_all(dir);
    const double mb = static_cast<double>(state.iterations() * file->body.size()) / 1e6;
    state.counters["ours_MBps"] = benchmark::Counter(mb / ours_s);
    state.counters["curl_MBps"] = benchmark::Counter(mb / curl_s);
    state.counters["vs_curl"] = benchmark::Counter(curl_s / ours_s);
    if (with_aria2) {
        state.counters["aria2_MBps"] = benchmark::Counter(mb / aria2_s);
        state.counters["vs_aria2"] = benchmark::Counter(aria2_s / ours_s);
    }
}

void BM_CappedHost(benchmark::State& state) { SideBySide(state, 4'000'000, true); }
void BM_UncappedHost(benchmark::State& state) { SideBySide(state, 0, false); }

BENCHMARK(BM_CappedHost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UncappedHost)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
