// Download throughput: a 500 MB body from a local server through DownloadPart
// (the launcher's resumable transfer with its progress callback, smoothed
// speed and the validator kept beside the file), side by side with
// `curl -s -o` on the same server in the same iteration. The ratio counter is
// curl's time divided by ours (1.0: as fast as curl; above: faster).
//
//   build-downloads/bench/download_bench --benchmark_repetitions=3
//
// Files go to /dev/shm when it is a tmpfs, so the disk does not set the pace.
//
// BM_HashedBesidePlain: what checking the catalogue's SHA-256 as the bytes
// arrive costs. The same 500 MB through DownloadResumable with and without
// the hash, alternating (which goes first alternates too), 7 of each; the
// medians, their ratio as overhead_pct and each side's fastest and slowest.
#include "mods/download_manager.h"
#include "mods/manifest.h"
#include "mods/transfer.h"
#include "support/http_server.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kBodySize = 500u * 1024 * 1024;
constexpr size_t kChunk = 1u << 20;

const std::string& Chunk() {
    static const std::string chunk = [] {
        std::string c(kChunk, '\0');
        for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>((i * 2654435761u) >> 24);
        return c;
    }();
    return chunk;
}

void ServeLargeBody(LocalHttpServer& server) {
    const std::string& chunk = Chunk();
    server.Handle("/big.zip", [&chunk](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"big\"");
        res.set_content_provider(kBodySize, "application/zip", [&chunk](size_t offset, size_t length, httplib::DataSink& sink) {
            const size_t n = std::min({length, kChunk, kBodySize - offset});
            return sink.write(chunk.data(), n);
        });
    });
}

fs::path ScratchFolder() {
    return (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
           ("velmora-download-bench-" + std::to_string(getpid()));
}

bool RunCurl(const std::string& url, const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DownloadBesideCurl(benchmark::State& state) {
    LocalHttpServer server;
    ServeLargeBody(server);
    const fs::path dir = ScratchFolder();
    fs::create_directories(dir);
    const std::string ours = (dir / "ours.zip").string();
    const std::string theirs = (dir / "curl.zip").string();
    DownloadManager::ModStatus status;
    double ours_s = 0, curl_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = DownloadManager::DownloadPart(server.Url("/big.zip"), ours, nullptr, &status);
        const auto t1 = std::chrono::steady_clock::now();
        const bool curl_ok = RunCurl(server.Url("/big.zip"), theirs);
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok || !curl_ok || fs::file_size(ours) != kBodySize || fs::file_size(theirs) != kBodySize) {
            state.SkipWithError("a transfer failed");
            break;
        }
        const double a = std::chrono::duration<double>(t1 - t0).count();
        const double b = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
        ours_s += a;
        curl_s += b;
        ForgetDownload(ours);  // else the next round finds it complete
        fs::remove(theirs);
    }
    fs::remove_all(dir);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
    state.counters["curl_MBps"] = benchmark::Counter(static_cast<double>(state.iterations() * kBodySize) / 1e6 / curl_s);
    state.counters["ours_MBps"] = benchmark::Counter(static_cast<double>(state.iterations() * kBodySize) / 1e6 / ours_s);
    state.counters["ratio"] = benchmark::Counter(curl_s / ours_s);
}
BENCHMARK(BM_DownloadBesideCurl)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_HashedBesidePlain(benchmark::State& state) {
    constexpr int kRounds = 7;
    LocalHttpServer server;
    ServeLargeBody(server);
    const fs::path dir = ScratchFolder();
    fs::create_directories(dir);
    const std::string path = (dir / "big.zip").string();
    Sha256 whole;
    for (size_t done = 0; done < kBodySize; done += kChunk) whole.Update(Chunk().data(), std::min(kChunk, kBodySize - done));
    const std::string digest = whole.HexDigest();
    CURL* curl = curl_easy_init();
    std::vector<double> plain, hashed;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const bool first : {true, false}) {
                const bool with_hash = first == (round % 2 == 0);
                DownloadRequest request;
                request.link = server.Url("/big.zip");
                request.path = path;
                if (with_hash) request.sha256 = digest;
                const auto t0 = std::chrono::steady_clock::now();
                const DownloadResult result = DownloadResumable(curl, request);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (!result.ok || fs::file_size(path) != kBodySize) {
                    state.SkipWithError("a transfer failed");
                    break;
                }
                ForgetDownload(path);  // else the next run finds it complete
                (with_hash ? hashed : plain).push_back(seconds);
            }
        }
        state.SetIterationTime(Median(hashed));
    }
    curl_easy_cleanup(curl);
    fs::remove_all(dir);
    if (plain.empty() || hashed.empty()) return;
    state.counters["plain_ms"] = Median(plain) * 1e3;
    state.counters["hashed_ms"] = Median(hashed) * 1e3;
    state.counters["overhead_pct"] = (Median(hashed) / Median(plain) - 1) * 100;
    state.counters["plain_min_ms"] = *std::min_element(plain.begin(), plain.end()) * 1e3;
    state.counters["plain_max_ms"] = *std::max_element(plain.begin(), plain.end()) * 1e3;
    state.counters["hashed_min_ms"] = *std::min_element(hashed.begin(), hashed.end()) * 1e3;
    state.counters["hashed_max_ms"] = *std::max_element(hashed.begin(), hashed.end()) * 1e3;
}
BENCHMARK(BM_HashedBesidePlain)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
