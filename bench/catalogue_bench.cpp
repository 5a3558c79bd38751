// The mods manager's catalogue: loading 200 entries with their previews from a
// local server; the same load in the background from a server that delays
// every answer by 50 ms, drawn frame by frame; a reload of the unchanged
// catalogue (conditional requests); and one frame of the catalogue view with
// 200 entries whose previews are already decoded (the cache is warm), also
// with the list filtered by a word.
//
//   build/bench/catalogue_bench --benchmark_repetitions=3
#include "config/launcher_settings.h"
#include "core/tasks.h"
#include "mods/catalogue.h"
#include "mods/ui/catalogue_view.h"
#include "mods/ui/mods_manager_screen.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/ui_harness.h"
#include "ui/preview.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr int kEntries = 200;

std::string DemoPreview() {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/demo/server/mods/previews/hc_weather.dds", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string CatalogueText() {
    std::string ini;
    for (int i = 0; i < kEntries; ++i) {
        const std::string id = "mod" + std::to_string(i);
        static const char* const kWords[] = {"Weather", "Arsenal", "Sounds", "Textures", "Maps"};
        ini += "[" + id + "]\nname = " + kWords[i % 5] + " mod number " + std::to_string(i) + "\nauthor = Someone\nversion = 1." +
               std::to_string(i) + "\nparent_mod = Group " + std::to_string(i % 7) +
               "\ndownload_link = http://127.0.0.1:1/archives/" + id + ".zip\ndescription = A mod.\n\n";
    }
    return ini;
}

void ServeCatalogue(LocalHttpServer& server) {
    server.Serve("/mods_descr.ini", CatalogueText());
    const std::string preview = DemoPreview();
    for (int i = 0; i < kEntries; ++i) server.Serve("/previews/mod" + std::to_string(i) + ".dds", preview);
    launcher_settings.mods_ini_link = server.Url("/mods_descr.ini");
    launcher_settings.mods_images_link = server.Url("/previews/");
}

void BM_LoadCatalogue200(benchmark::State& state) {
    TempGameFolder game;
    LocalHttpServer server;
    ServeCatalogue(server);
    for (auto _ : state) {
        DownloadManager::LoadCatalogue();
        if (DownloadManager::catalogue.size() != kEntries) state.SkipWithError("catalogue incomplete");
    }
    EndBackgroundWork();
}
BENCHMARK(BM_LoadCatalogue200)->Unit(benchmark::kMillisecond);

void BM_CatalogueViewFrame200(benchmark::State& state) {
    TempGameFolder game;
    LocalHttpServer server;
    ServeCatalogue(server);
    HeadlessUi ui;
    DownloadManager::LoadCatalogue();
    catalogue_view.shown = true;
    catalogue_view.selected_mod = 3;
    catalogue_view.show_details = true;
    auto frame = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(980, 615));
        ImGui::Begin("Bench", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawCatalogue();
        ImGui::End();
    };
    // Every visible preview decoded (in the background) and uploaded once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        Tasks::DrainFrameTasks();
        ui.Frame(frame);
    } while (PreviewsInFlight() > 0 && std::chrono::steady_clock::now() < deadline);
    for (auto _ : state) ui.Frame(frame);
    EndBackgroundWork();
    mods_manager = ModsManagerState{};
}
BENCHMARK(BM_CatalogueViewFrame200)->Unit(benchmark::kMicrosecond);


// A 128 x 128 DXT5 picture with all its mipmap levels (22,000 bytes), the
// size of a preview meant for the 96-pixel details picture on a dense screen.
std::string LargerPreview() {
    std::string dds = DemoPreview().substr(0, 128);
    auto put = [&dds](size_t at, uint32_t v) { std::memcpy(&dds[at], &v, 4); };
    put(8, 0x1007 | 0x20000);
    put(12, 128);
    put(16, 128);
    put(28, 8);
    std::memcpy(&dds[84], "DXT5", 4);
    uint32_t seed = 12345;
    for (int side = 128; side >= 1; side /= 2) {
        const int blocks = std::max(1, side / 4);
        for (int i = 0; i < blocks * blocks * 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            dds += static_cast<char>(seed >> 24);
        }
    }
    return dds;
}

// Serves the catalogue and the previews with an ETag each, answers a
// matching If-None-Match with 304, and waits `delay` before every answer.
void ServeValidated(LocalHttpServer& server, std::chrono::milliseconds delay, const std::string& preview) {
    auto serve = [&server, delay](const std::string& path, std::string body) {
        const std::string etag = "\"v1-" + std::to_string(std::hash<std::string>{}(body)) + "\"";
        server.Handle(path, [body = std::move(body), etag, delay](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(delay);
            res.set_header("ETag", etag);
            if (req.get_header_value("If-None-Match") == etag) {
                res.status = 304;
                return;
            }
            res.set_content(body, "application/octet-stream");
        });
    };
    serve("/mods_descr.ini", CatalogueText());
    for (int i = 0; i < kEntries; ++i) serve("/previews/mod" + std::to_string(i) + ".dds", preview);
    launcher_settings.mods_ini_link = server.Url("/mods_descr.ini");
    launcher_settings.mods_images_link = server.Url("/previews/");
}

void CatalogueFrame() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(980, 615));
    ImGui::Begin("Bench", nullptr, ImGuiWindowFlags_NoDecoration);
    DrawCatalogue();
    ImGui::End();
}

bool AllPreviewsReady() {
    if (DownloadManager::catalogue.size() != kEntries) return false;
    for (const auto& mod : DownloadManager::catalogue)
        if (!DownloadManager::PreviewReady(mod.id)) return false;
    return true;
}

// From the press of "download mods" until every preview has arrived, frames
// are drawn the way the shell draws them (results handed back at the start of
// each frame). Counters: the longest time between two frame starts, and the
// time until the last preview could be drawn. Each iteration is a first load
// (the kept copies are removed before it).
void BM_BackgroundLoad200Delayed50ms(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    TempGameFolder game;
    LocalHttpServer server;
    ServeValidated(server, std::chrono::milliseconds(50), DemoPreview());
    HeadlessUi ui;
    catalogue_view.shown = true;
    ui.Frames(3, CatalogueFrame);  // fonts and the empty view are ready, as after the click in the launcher
    double longest_gap_ms = 0, all_shown_ms = 0;
    for (auto _ : state) {
        std::filesystem::remove_all("LauncherFiles/ModsManager");
        const Clock::time_point click = Clock::now();
        DownloadManager::StartCatalogueLoad();
        Clock::time_point last = click;
        double gap = 0;
        while (!AllPreviewsReady() || DownloadManager::CatalogueLoadRunning()) {
            const Clock::time_point now = Clock::now();
            gap = std::max(gap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            Tasks::DrainFrameTasks();
            ui.Frame(CatalogueFrame);
            if (now - click > std::chrono::seconds(30)) {
                state.SkipWithError("load did not finish");
                break;
            }
        }
        const double shown = std::chrono::duration<double, std::milli>(Clock::now() - click).count();
        state.SetIterationTime(shown / 1000.0);
        longest_gap_ms = std::max(longest_gap_ms, gap);
        all_shown_ms = std::max(all_shown_ms, shown);
    }
    state.counters["longest_frame_gap_ms"] = longest_gap_ms;
    state.counters["all_previews_shown_ms"] = all_shown_ms;
    EndBackgroundWork();
    mods_manager = ModsManagerState{};
}
BENCHMARK(BM_BackgroundLoad200Delayed50ms)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A first load, then reloads of the unchanged catalogue: the share of 304
// answers and the bytes of a reload against those of the first load (headers
// and bodies as received). Argument 0: the demo's 64 x 64 DXT1 previews
// (2,176 bytes); 1: 128 x 128 DXT5 previews with mipmaps (22,000 bytes).
void BM_UnchangedReload200(benchmark::State& state) {
    TempGameFolder game;
    LocalHttpServer server;
    ServeValidated(server, std::chrono::milliseconds(0), state.range(0) ? LargerPreview() : DemoPreview());
    DownloadManager::LoadCatalogue();
    const DownloadManager::FetchStats first = DownloadManager::LastCatalogueLoadStats();
    DownloadManager::FetchStats reload;
    for (auto _ : state) {
        DownloadManager::LoadCatalogue();
        reload = DownloadManager::LastCatalogueLoadStats();
    }
    state.counters["requests"] = reload.requests;
    state.counters["share_304_pct"] = reload.requests ? 100.0 * reload.not_modified / reload.requests : 0;
    state.counters["first_load_bytes"] = static_cast<double>(first.bytes);
    state.counters["reload_bytes"] = static_cast<double>(reload.bytes);
    state.counters["bytes_vs_first_pct"] = first.bytes ? 100.0 * reload.bytes / first.bytes : 0;
    EndBackgroundWork();
}
BENCHMARK(BM_UnchangedReload200)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_CatalogueViewFrame200Filtered(benchmark::State& state) {
    TempGameFolder game;
    LocalHttpServer server;
    ServeCatalogue(server);
    HeadlessUi ui;
    DownloadManager::LoadCatalogue();
    catalogue_view.shown = true;
    catalogue_view.selected_mod = 3;
    catalogue_view.show_details = true;
    SetCatalogueFilter("arsenal");
    ui.Frames(3, CatalogueFrame);
    for (auto _ : state) ui.Frame(CatalogueFrame);
    SetCatalogueFilter("");
    EndBackgroundWork();
    mods_manager = ModsManagerState{};
}
BENCHMARK(BM_CatalogueViewFrame200Filtered)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

