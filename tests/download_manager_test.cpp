// Background downloads against a local server: single archives, multi-volume
// sets, fallbacks, failures, the status phases seen from the frame thread and
// four downloads at once while the frame thread sorts and reloads the list.
#include "config/launcher_settings.h"
#include "core/tasks.h"
#include "mods/download_manager.h"
#include "mods/installed_mods.h"
#include "mods/kept_downloads.h"
#include "mods/manifest.h"
#include "mods/transfer.h"
#include "mods/ui/catalogue_view.h"
#include "platform/disk_space.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace DownloadManager;
namespace fs = std::filesystem;

namespace {

// Holds a server handler until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls a condition the worker will make true; the test's own time limit
// ends a run where it never does.
template <typename F>
void WaitUntil(F condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories("available_addons");
        fs::create_directories("LauncherFiles/ModsManager");
        // The installer hands rebuilt mod lists to the frame thread: this one.
        Tasks::NameFrameThread();
        job.transfer.retry_delay = std::chrono::milliseconds(10);
    }
    void TearDown() override {
        EndBackgroundWork();
        StartAfresh("core/tasks");
    }
    // The download's record as a frame would draw it now.
    DownloadRecord Now() const { return status->job.Snapshot(); }
    bool Running() const { return JobActive(Now().phase); }
    // Waits for the jobs and hands their completions to the frame (this thread).
    static void Finish() {
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
    }
    // Why the last job failed, as its record says.
    std::string Failure() {
        Finish();
        return ReasonWords(Now().failure);
    }
    // Runs one download to its end (made with `job`); returns the outcome.
    bool Download(const std::string& link, const std::string& destination, const std::string& id = "mod") {
        EXPECT_TRUE(DownloadFileAsync(link, destination, id, status, job));
        Finish();
        return status->downloaded;
    }
    std::string Registry() const { return game.Read("LauncherFiles/ModsManager/downloaded_mods.ini"); }
    // The GET requests of `path` that fetched it, without the volume probes
    // (which ask for its first four bytes).
    std::vector<httplib::Headers> Fetches(const std::string& path) const {
        std::vector<httplib::Headers> fetches;
        for (const httplib::Headers& headers : server.HeadersOf("GET", path))
            if (HeaderValue(headers, "Range") != "bytes=0-3") fetches.push_back(headers);
        return fetches;
    }

    // A disk with `bytes` to spare beside its reserve, for the downloads of `job`.
    void SetUsableBytes(long long bytes) {
        job.transfer.usable_bytes = [bytes](const std::string&) -> std::optional<long long> { return bytes; };
    }

    TempGameFolder game;
    LocalHttpServer server;
    std::shared_ptr<ModStatus> status = std::make_shared<ModStatus>();
    DownloadJob job;
};

TEST(VolumeNaming, BaseIsBeforeTheLastDotOfTheLastSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/Pack.zip", "http://h/Pack.part3.zip"},
        {"http://h/Pack.tar.gz", "http://h/Pack.tar.part3.zip"},
        {"http://h/Pack", "http://h/Pack.part3.zip"},
        {"http://127.0.0.1:80/files/Pack", "http://127.0.0.1:80/files/Pack.part3.zip"},
        {"http://h/dir/", "http://h/dir/.part3.zip"},
        {"available_addons/Pack.zip", "available_addons/Pack.part3.zip"},
        {"Pack", "Pack.part3.zip"},
    };
    for (const auto& [link, volume] : cases) EXPECT_EQ(VolumeName(VolumeBase(link), 3), volume) << link;
}

TEST_F(DownloadTest, SingleArchiveIsInstalledAndRegisteredAfterOneProbe) {
    server.Serve("/mods/Pack.zip", ZipBytes({{"Pack/a.txt", "one"}}));
    EXPECT_TRUE(Download(server.Url("/mods/Pack.zip"), "available_addons/Pack.zip", "pack"));
    EXPECT_EQ(game.Read("available_addons/Pack/a.txt"), "one");
    EXPECT_FALSE(fs::exists("available_addons/Pack.zip"));  // deleted by the installer
    EXPECT_EQ(Registry(), "[DownloadedModsStatus]\npack = true\n\n[DownloadedModsFolders]\npack = Pack\n\n");
    EXPECT_EQ(server.CountRequests("GET", "/mods/Pack.part1.zip"), 1);
    EXPECT_EQ(server.CountRequests("GET", "/mods/Pack.part2.zip"), 0);
    EXPECT_EQ(server.CountRequests("GET", "/mods/Pack.zip"), 1);
    EXPECT_FALSE(Running());
    EXPECT_EQ(Now().phase, JobPhase::done);
}

TEST_F(DownloadTest, VolumesAreInstalledBeforeTheMainArchive) {
    const std::string v1 = ZipBytes({{"Pack/a.txt", "v1"}, {"Pack/only1.txt", "1"}});
    const std::string v2 = ZipBytes({{"Pack/a.txt", "v2"}, {"Pack/b.txt", "v2"}});
    const std::string main = ZipBytes({{"Pack/a.txt", "main"}});
    server.Serve("/m/Pack.part1.zip", v1);
    server.Serve("/m/Pack.part2.zip", v2);
    server.Serve("/m/Pack.zip", main);
    EXPECT_TRUE(Download(server.Url("/m/Pack.zip"), "available_addons/Pack.zip"));
    // One progress for the whole set.
    EXPECT_EQ(Now().bytes_received, static_cast<long long>(v1.size() + v2.size() + main.size()));
    EXPECT_EQ(game.Read("available_addons/Pack/a.txt"), "main");
    EXPECT_EQ(game.Read("available_addons/Pack/b.txt"), "v2");
    EXPECT_EQ(game.Read("available_addons/Pack/only1.txt"), "1");
    // Three probes (the third finds nothing), then the set in order.
    const std::vector<std::string> expected{"GET /m/Pack.part1.zip", "GET /m/Pack.part2.zip",
                                            "GET /m/Pack.part3.zip", "GET /m/Pack.part1.zip",
                                            "GET /m/Pack.part2.zip", "GET /m/Pack.zip"};
    EXPECT_EQ(server.Requests(), expected);
    // Each probe asks for the first four bytes only.
    for (const char* volume : {"/m/Pack.part1.zip", "/m/Pack.part2.zip", "/m/Pack.part3.zip"})
        EXPECT_EQ(HeaderValue(server.HeadersOf("GET", volume).at(0), "Range"), "bytes=0-3") << volume;
}

// The catalogue's hashes of a set: each archive must match its own, a set
// with another number of volumes than hashes is refused before a byte is
// fetched, and whatever does not match installs nothing and leaves no file.
TEST_F(DownloadTest, ASetInstallsOnlyWhenEachArchiveMatchesItsHash) {
    const std::string v1 = ZipBytes({{"Pack/a.txt", "v1"}});
    const std::string v2 = ZipBytes({{"Pack/b.txt", "v2"}});
    const std::string main = ZipBytes({{"Pack/c.txt", "main"}});
    const std::string other = ZipBytes({{"Pack/evil.txt", "replaced"}});
    const ArchiveHashes right{Sha256Hex(main), {Sha256Hex(v1), Sha256Hex(v2)}};
    const struct {
        const char* what;
        std::string served_v2, served_main;
        ArchiveHashes hashes;
        bool installed;
        int fetched;  // archives fetched whole (after the probes)
    } cases[] = {
        {"every hash matches", v2, main, right, true, 3},
        {"no hashes: not checked", other, main, {}, true, 3},
        {"a replaced volume", other, main, right, false, 2},
        {"a replaced main archive", v2, other, right, false, 3},
        {"a volume more than hashed", v2, main, {right.main, {right.volumes[0]}}, false, 0},
        {"only the main archive hashed", v2, main, {right.main, {}}, true, 3},
    };
    for (const auto& c : cases) {
        fs::remove_all("available_addons");
        fs::create_directories("available_addons");
        fs::remove_all("LauncherFiles/ModsManager/downloaded_mods.ini");
        server.Serve("/h/Pack.part1.zip", v1);
        server.Serve("/h/Pack.part2.zip", c.served_v2);
        server.Serve("/h/Pack.zip", c.served_main);
        const size_t before = server.Requests().size();
        job.hashes = c.hashes;
        status = std::make_shared<ModStatus>();
        EXPECT_EQ(Download(server.Url("/h/Pack.zip"), "available_addons/Pack.zip"), c.installed) << c.what;
        const std::vector<std::string> all = server.Requests();
        // Three probes, then the archives as far as the set got.
        EXPECT_EQ(static_cast<int>(all.size() - before) - 3, c.fetched) << c.what;
        EXPECT_EQ(fs::exists("available_addons/Pack"), c.installed) << c.what;
        if (c.installed) {
            // The entry's manifest keeps the hashes its archives were checked against.
            std::vector<std::string> recorded = c.hashes.volumes;
            if (!c.hashes.main.empty()) recorded.push_back(c.hashes.main);
            const std::optional<InstallManifest> manifest = ReadManifest("mod");
            ASSERT_TRUE(manifest) << c.what;
            EXPECT_EQ(manifest->archives, recorded) << c.what;
            continue;
        }
        EXPECT_EQ(Now().failure, Reason::hash_mismatch) << c.what;
        EXPECT_FALSE(fs::exists("available_addons/Pack/evil.txt")) << c.what;
        EXPECT_EQ(Registry().find("mod = true"), std::string::npos) << c.what;
    }
}

TEST_F(DownloadTest, LinkWithoutADotProbesTheWholeLink) {
    server.Serve("/files/Pack.part1.zip", ZipBytes({{"Mod/v.txt", "v"}}));
    server.Serve("/files/Pack", ZipBytes({{"Mod/m.txt", "m"}}));
    EXPECT_TRUE(Download(server.Url("/files/Pack"), "available_addons/Pack"));
    EXPECT_EQ(game.Read("available_addons/Mod/v.txt"), "v");
    EXPECT_EQ(game.Read("available_addons/Mod/m.txt"), "m");
    EXPECT_EQ(server.CountRequests("GET", "/files/Pack.part2.zip"), 1);
}

TEST_F(DownloadTest, LinkEndingInASlashFailsWithoutRequestingTheFile) {
    EXPECT_FALSE(Download(server.Url("/mods/"), "available_addons/"));
    const std::vector<std::string> expected{"GET /mods/.part1.zip"};
    EXPECT_EQ(server.Requests(), expected);
    EXPECT_TRUE(fs::is_directory("available_addons"));
}

TEST_F(DownloadTest, FailedDownloadIsNotRecordedAndLeavesNoFile) {
    game.Write("LauncherFiles/ModsManager/downloaded_mods.ini", "[DownloadedModsStatus]\nother = true\n");
    EXPECT_FALSE(Download(server.Url("/mods/Missing.zip"), "available_addons/Missing.zip", "missing"));
    EXPECT_EQ(Registry(), "[DownloadedModsStatus]\nother = true\n");
    EXPECT_FALSE(fs::exists("available_addons/Missing.zip"));
    EXPECT_FALSE(Running());
    EXPECT_EQ(Now().phase, JobPhase::failed);
}

// A host that answers every address with the same page and status 200 has
// no volumes: the probe reads the page's first bytes, and the archive alone
// is fetched and installed.
TEST_F(DownloadTest, AHostThatAnswersEveryAddressWithAPageHasNoVolumes) {
    const std::string page = "<!DOCTYPE html><html><body>Nothing here</body></html>";
    for (int n = 1; n <= kMaxVolumes + 1; ++n)
        server.Handle("/soft/Pack.part" + std::to_string(n) + ".zip",
                      [page](const httplib::Request& req, httplib::Response& res) {
                          const_cast<httplib::Request&>(req).ranges.clear();  // the whole page, with 200
                          res.set_content(page, "text/html");
                      });
    server.Serve("/soft/Pack.zip", ZipBytes({{"Pack/a.txt", "main"}}));
    EXPECT_TRUE(Download(server.Url("/soft/Pack.zip"), "available_addons/Pack.zip", "pack")) << Failure();
    EXPECT_EQ(game.Read("available_addons/Pack/a.txt"), "main");
    EXPECT_EQ(server.CountRequests("GET", "/soft/Pack.part1.zip"), 1);
    EXPECT_EQ(server.CountRequests("GET", "/soft/Pack.part2.zip"), 0);
    EXPECT_FALSE(fs::exists("available_addons/Pack.part1.zip"));
}

TEST_F(DownloadTest, VolumeThatFailsForGoodFailsTheWholeSet) {
    server.Serve("/m/Pack.part1.zip", ZipBytes({{"Pack/a.txt", "v1"}}));
    const std::string v2 = ZipBytes({{"Pack/a.txt", "v2"}});
    server.Handle("/m/Pack.part2.zip", [v2](const httplib::Request& req, httplib::Response& res) {
        // Present for the probe, gone when fetched.
        if (req.get_header_value("Range") == "bytes=0-3") {
            res.set_content(v2, "application/zip");
        } else {
            res.status = 404;
        }
    });
    server.Serve("/m/Pack.zip", ZipBytes({{"Pack/a.txt", "main"}}));
    EXPECT_FALSE(Download(server.Url("/m/Pack.zip"), "available_addons/Pack.zip", "pack"));
    // No fallback that would install the main archive alone as the whole mod.
    EXPECT_EQ(server.CountRequests("GET", "/m/Pack.zip"), 0);
    EXPECT_FALSE(fs::exists("available_addons/Pack"));
    EXPECT_EQ(Registry(), "");
    EXPECT_EQ(Failure(), "HTTP 404");
    EXPECT_TRUE(fs::exists("available_addons/Pack.part1.zip"));  // kept for the next try
}

TEST_F(DownloadTest, StatusPhasesSeenFromTheFrameThread) {
    // Shared with the server's threads, which may still hold them after the test body.
    auto probe_gate = std::make_shared<Gate>(), body_gate = std::make_shared<Gate>();
    const auto zip_data = std::make_shared<const std::string>(ZipBytes({{"Slow/a.txt", std::string(4000, 'a')}}));
    const std::string& zip = *zip_data;
    server.Handle("/s/Slow.part1.zip", [probe_gate](const httplib::Request&, httplib::Response& res) {
        probe_gate->Wait();
        res.status = 404;
    });
    server.Handle("/s/Slow.zip", [body_gate, zip_data](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(zip_data->size(), "application/zip",
                                 [body_gate, zip_data](size_t offset, size_t, httplib::DataSink& sink) {
            const std::string& zip = *zip_data;
            if (offset == 0) {
                sink.write(zip.data(), zip.size() / 2);
                return true;
            }
            body_gate->Wait();
            sink.write(zip.data() + offset, zip.size() - offset);
            return true;
        });
    });

    ASSERT_TRUE(DownloadFileAsync(server.Url("/s/Slow.zip"), "available_addons/Slow.zip", "slow", status, job));
    // Volume probe: downloading, no transfer yet; a second start is refused.
    EXPECT_TRUE(Running());
    EXPECT_EQ(Now().stage, DownloadStage::probing);
    EXPECT_FALSE(DownloadFileAsync(server.Url("/s/Slow.zip"), "available_addons/Slow.zip", "slow", status, job));
    probe_gate->Open();

    // Single-file transfer: the byte counts arrive through the record.
    WaitUntil([&] { return Now().bytes_received == static_cast<long long>(zip.size() / 2); });
    const DownloadRecord mid = Now();
    EXPECT_TRUE(JobActive(mid.phase));
    EXPECT_EQ(mid.stage, DownloadStage::transferring);
    EXPECT_EQ(mid.bytes_announced, static_cast<long long>(zip.size()));
    EXPECT_EQ(DownloadFraction(mid), static_cast<float>(static_cast<double>(zip.size() / 2) / zip.size()));
    body_gate->Open();

    Finish();
    EXPECT_TRUE(status->downloaded);
    EXPECT_FALSE(Running());
    EXPECT_EQ(Now().steps, 1);  // the installer counted into the same record
    EXPECT_EQ(game.Read("available_addons/Slow/a.txt"), std::string(4000, 'a'));
}

// Four downloads at once while the frame thread sorts and reloads the list and
// reads every status field, as the screen does on each frame.
TEST_F(DownloadTest, FourDownloadsWhileTheListIsSortedAndReloaded) {
    const std::vector<std::string> ids{"d_one", "c_two", "b_three", "a_missing"};
    std::string ini;
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        ini += "[" + id + "]\nparent_mod = group" + std::to_string(i % 2) + "\ndownload_link = " +
               server.Url("/z/" + id + ".zip") + "\n";
        if (id != "a_missing")
            server.Serve("/z/" + id + ".zip", ZipBytes({{id + "/data.bin", std::string(300000, static_cast<char>('a' + i))}}));
    }
    server.Serve("/z/mods_descr.ini", ini);
    launcher_settings.mods_ini_link = server.Url("/z/mods_descr.ini");
    launcher_settings.mods_images_link = server.Url("/z/previews/");
    LoadCatalogue();
    ASSERT_EQ(catalogue.size(), ids.size());
    for (int k = 0; k < static_cast<int>(catalogue.size()); ++k) ASSERT_TRUE(StartCatalogueDownload(k));

    long long seen = 0;  // every field is read, as a frame would
    for (int frame = 0;; ++frame) {
        Tasks::DrainFrameTasks();
        SortCatalogue(catalogue);
        if (frame % 5 == 0) LoadCatalogue();
        bool busy = false;
        for (const DownloadableMod& mod : catalogue) {
            const DownloadRecord s = mod.status->job.Snapshot();
            seen += mod.status->downloaded + static_cast<int>(s.phase) + static_cast<int>(s.stage) + s.step + s.steps;
            seen += s.bytes_received + s.bytes_announced + s.retry_in_s;
            seen += static_cast<long long>(DownloadFraction(s) + InstallFraction(s));
            busy = busy || JobActive(s.phase);
        }
        if (!busy && frame > 0) break;
    }
    RecordProperty("status_reads", std::to_string(seen));
    Finish();
    LoadCatalogue();
    ASSERT_EQ(catalogue.size(), ids.size());
    for (const DownloadableMod& mod : catalogue) {
        SCOPED_TRACE(mod.id);
        const bool should_succeed = mod.id != "a_missing";
        EXPECT_EQ(mod.status->downloaded, should_succeed);
        EXPECT_EQ(fs::exists("available_addons/" + mod.id + "/data.bin"), should_succeed);
    }
}

// Incompressible bytes, so a stored zip is as long as its data.
std::string Noise(size_t size) {
    std::string data(size, '\0');
    unsigned x = 12345;
    for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return data;
}

// Far above what a loaded machine needs; only a hang runs it out.
constexpr std::chrono::seconds kPatience{30};

template <typename F>
bool WaitFor(F condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition())
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

TEST_F(DownloadTest, CancelStopsAStalledTransferAndTheNextDownloadResumesWithRange) {
    const std::string payload = Noise(1 << 20);
    auto file = std::make_shared<ResumableFile>();
    file->body = ZipBytes({{"Big/data.bin", payload}});
    file->chunk = 16 * 1024;
    file->pause_ms = 20;  // about 800 KB/s
    server.ServeResumable("/c/Big.zip", file);

    ASSERT_TRUE(DownloadFileAsync(server.Url("/c/Big.zip"), "available_addons/Big.zip", "big", status, job));
    ASSERT_TRUE(WaitFor([&] { return Now().bytes_received > 100000; }, kPatience));
    // The host stops sending (a minute per chunk): only the cancel can end
    // the task before the patience runs out, however loaded the machine.
    file->pause_ms = 60000;
    RequestCancel(*status);
    EXPECT_TRUE(Now().cancel_requested) << "the cancel button is disabled from the next frame on";
    EXPECT_TRUE(WaitFor([&] { return !Running(); }, kPatience));
    Finish();
    EXPECT_FALSE(status->downloaded);
    EXPECT_EQ(Now().phase, JobPhase::cancelled);
    EXPECT_EQ(Failure(), "");  // a cancel is no failure to report
    EXPECT_EQ(Registry(), "");
    EXPECT_FALSE(fs::exists("available_addons/Big"));
    const auto kept = fs::file_size("available_addons/Big.zip");
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, file->body.size());

    file->pause_ms = 0;
    EXPECT_TRUE(Download(server.Url("/c/Big.zip"), "available_addons/Big.zip", "big"));
    const auto gets = server.HeadersOf("GET", "/c/Big.zip");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(HeaderValue(gets[1], "Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(HeaderValue(gets[1], "If-Range"), file->etag);
    EXPECT_EQ(game.Read("available_addons/Big/data.bin"), payload);
    EXPECT_EQ(Registry(), "[DownloadedModsStatus]\nbig = true\n\n[DownloadedModsFolders]\nbig = Big\n\n");
}

TEST_F(DownloadTest, CancelDuringAStalledVolumeProbeEndsTheTask) {
    // The probe stalls until the task has ended (or far beyond the
    // patience), so a task that ends did so for the cancel.
    auto task_ended = std::make_shared<std::atomic<bool>>(false);
    server.Handle("/p/Stall.part1.zip", [this, task_ended](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 12000 && !server.stopping() && !*task_ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 404;
    });
    server.Serve("/p/Stall.zip", ZipBytes({{"Stall/a.txt", "a"}}));
    ASSERT_TRUE(DownloadFileAsync(server.Url("/p/Stall.zip"), "available_addons/Stall.zip", "stall", status, job));
    WaitUntil([&] { return server.CountRequests("GET", "/p/Stall.part1.zip") == 1; });
    RequestCancel(*status);
    EXPECT_TRUE(WaitFor([&] { return !Running(); }, kPatience));
    *task_ended = true;
    Finish();
    EXPECT_FALSE(status->downloaded);
    EXPECT_EQ(server.CountRequests("GET", "/p/Stall.zip"), 0);
}

TEST_F(DownloadTest, DroppedTwiceThenServedSucceedsAfterTwoResumingRetries) {
    const std::string payload = Noise(300000);
    auto file = std::make_shared<ResumableFile>();
    file->body = ZipBytes({{"Drop/data.bin", payload}});
    file->drops = 2;
    file->drop_after = 100000;
    server.ServeResumable("/d/Drop.zip", file);
    EXPECT_TRUE(Download(server.Url("/d/Drop.zip"), "available_addons/Drop.zip"));
    EXPECT_EQ(Now().retries, 2);
    const auto gets = server.HeadersOf("GET", "/d/Drop.zip");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(HeaderValue(gets[1], "Range"), "bytes=100000-");
    EXPECT_EQ(game.Read("available_addons/Drop/data.bin"), payload);
}

// Mirrors: a first host that dies half-way through every answer is finished
// by the second. The hosts' ETags differ, so with the catalogue's hash the
// second continues the kept bytes with a plain Range (the hash decides);
// without one it starts the file again. The progress names the host serving.
TEST_F(DownloadTest, AMirrorFinishesWhatTheFirstHostDroppedHalfWay) {
    const std::string payload = Noise(300000);
    const std::string body = ZipBytes({{"Mirrored/data.bin", payload}});
    for (const bool hashed : {true, false}) {
        SCOPED_TRACE(hashed ? "with the catalogue's hash" : "without a hash");
        LocalHttpServer first, second;
        auto dying = std::make_shared<ResumableFile>();
        dying->body = body;
        dying->etag = "\"first-host\"";
        dying->drops = 1000;
        dying->drop_after = 120000;
        first.ServeResumable("/m/Mirrored.zip", dying);
        auto whole = std::make_shared<ResumableFile>();
        whole->body = body;
        whole->etag = "\"second-host\"";
        second.ServeResumable("/m/Mirrored.zip", whole);
        fs::remove_all("available_addons");
        fs::create_directories("available_addons");
        status = std::make_shared<ModStatus>();
        job.mirrors = {second.Url("/m/Mirrored.zip")};
        job.hashes = hashed ? ArchiveHashes{Sha256Hex(body), {}} : ArchiveHashes{};
        EXPECT_TRUE(Download(first.Url("/m/Mirrored.zip"), "available_addons/Mirrored.zip")) << Failure();
        EXPECT_EQ(game.Read("available_addons/Mirrored/data.bin"), payload);
        EXPECT_EQ(Now().host, "127.0.0.1:" + std::to_string(second.port()));
        const auto gets = second.HeadersOf("GET", "/m/Mirrored.zip");
        ASSERT_FALSE(gets.empty());
        const httplib::Headers& fetch = gets.back();
        if (hashed) {
            EXPECT_EQ(HeaderValue(fetch, "Range"), "bytes=120000-");
            EXPECT_EQ(HeaderValue(fetch, "If-Range"), "");
        } else {
            // The first host's validator does not match: the whole file again.
            EXPECT_EQ(HeaderValue(fetch, "If-Range"), "\"first-host\"");
        }
    }
}

// A host that answers and then sends nothing is left for the next address
// once the stall limit passes (15 s for the players; shortened here).
TEST_F(DownloadTest, AStalledHostIsLeftForTheMirror) {
    const std::string body = ZipBytes({{"Stalled/a.txt", "a"}});
    LocalHttpServer second;
    second.Serve("/s/Stalled.zip", body);
    // Headers go out, then the body never comes.
    server.Handle("/stall/Stalled.zip", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/zip", [this](size_t, size_t, httplib::DataSink&) {
            while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    });
    job.transfer.limits.low_speed_time_s = 1;
    job.mirrors = {second.Url("/s/Stalled.zip")};
    EXPECT_TRUE(Download(server.Url("/stall/Stalled.zip"), "available_addons/Stalled.zip")) << Failure();
    EXPECT_EQ(game.Read("available_addons/Stalled/a.txt"), "a");
    EXPECT_EQ(Now().retries, 0);
}

TEST_F(DownloadTest, VolumeSetResumesPerVolume) {
    auto v1 = std::make_shared<ResumableFile>(), v2 = std::make_shared<ResumableFile>(),
         main = std::make_shared<ResumableFile>();
    const std::string payload = Noise(200000);
    v1->body = ZipBytes({{"Vol/one.txt", "1"}});
    v2->body = ZipBytes({{"Vol/two.bin", payload}});
    main->body = ZipBytes({{"Vol/main.txt", "m"}});
    v2->drops = 2 + kMaxRetries;  // its probe, then every try of the first download, are cut off
    v2->drop_after = 50000;
    server.ServeResumable("/v/Vol.part1.zip", v1);
    server.ServeResumable("/v/Vol.part2.zip", v2);
    server.ServeResumable("/v/Vol.zip", main);
    EXPECT_FALSE(Download(server.Url("/v/Vol.zip"), "available_addons/Vol.zip", "vol"));
    EXPECT_EQ(Failure(), "connection lost");
    EXPECT_EQ(server.CountRequests("GET", "/v/Vol.zip"), 0);

    EXPECT_TRUE(Download(server.Url("/v/Vol.zip"), "available_addons/Vol.zip", "vol"));
    // Complete: only asked for again with its ETag (answered 304), not fetched.
    const auto v1_gets = Fetches("/v/Vol.part1.zip");
    ASSERT_EQ(v1_gets.size(), 2u);
    EXPECT_EQ(HeaderValue(v1_gets[1], "If-None-Match"), v1->etag);
    const auto v2_gets = Fetches("/v/Vol.part2.zip");
    ASSERT_EQ(v2_gets.size(), 2u + kMaxRetries);
    EXPECT_EQ(HeaderValue(v2_gets.back(), "Range"), "bytes=" + std::to_string(50000 * (1 + kMaxRetries)) + "-");
    EXPECT_EQ(game.Read("available_addons/Vol/two.bin"), payload);
    EXPECT_EQ(game.Read("available_addons/Vol/main.txt"), "m");
}

TEST_F(DownloadTest, AVolumeProbeThatFailsForAMomentIsAskedAgain) {
    auto v1 = std::make_shared<ResumableFile>(), main = std::make_shared<ResumableFile>();
    v1->body = ZipBytes({{"Set/one.txt", "1"}});
    main->body = ZipBytes({{"Set/main.txt", "m"}});
    const std::string v2_body = ZipBytes({{"Set/two.txt", "2"}});
    auto probes = std::make_shared<std::atomic<int>>(0);
    server.ServeResumable("/s/Set.part1.zip", v1);
    server.Handle("/s/Set.part2.zip", [probes, v2_body](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Range") == "bytes=0-3" && probes->fetch_add(1) == 0) {
            res.status = 503;  // busy for a moment
            return;
        }
        res.set_content(v2_body, "application/zip");
    });
    server.ServeResumable("/s/Set.zip", main);
    EXPECT_TRUE(Download(server.Url("/s/Set.zip"), "available_addons/Set.zip", "set"));
    EXPECT_EQ(probes->load(), 2);
    EXPECT_EQ(game.Read("available_addons/Set/two.txt"), "2");  // the set was not cut short
    EXPECT_EQ(game.Read("available_addons/Set/main.txt"), "m");
}

TEST_F(DownloadTest, RetryCountdownIsVisibleWhileWaiting) {
    job.transfer.retry_delay = std::chrono::seconds(1);  // the players' wait, long enough to be seen
    auto file = std::make_shared<ResumableFile>();
    file->body = ZipBytes({{"Wait/a.txt", "a"}});
    file->drops = 1;
    server.ServeResumable("/w/Wait.zip", file);
    ASSERT_TRUE(DownloadFileAsync(server.Url("/w/Wait.zip"), "available_addons/Wait.zip", "wait", status, job));
    EXPECT_TRUE(WaitFor([&] { return Now().retry_in_s >= 1; }, kPatience));
    Finish();
    EXPECT_TRUE(status->downloaded);
    EXPECT_EQ(Now().retry_in_s, 0);
}

TEST_F(DownloadTest, ServerErrorsAreRetriedClientErrorsAreNot) {
    const struct {
        int code;
        int gets;
    } cases[] = {{404, 1}, {403, 1}, {503, 1 + kMaxRetries}, {500, 1 + kMaxRetries}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string path = "/e/" + std::to_string(c.code) + ".zip";
        server.Handle(path, [code = c.code](const httplib::Request&, httplib::Response& res) { res.status = code; });
        EXPECT_FALSE(Download(server.Url(path), "available_addons/" + std::to_string(c.code) + ".zip"));
        EXPECT_EQ(server.CountRequests("GET", path), c.gets);
        EXPECT_EQ(Failure(), "HTTP " + std::to_string(c.code));
    }
}

TEST_F(DownloadTest, HtmlPageServedAsAZipIsAFailedDownload) {
    server.Serve("/h/Pack.zip", "<html><body>Quota exceeded</body></html>");
    EXPECT_FALSE(Download(server.Url("/h/Pack.zip"), "available_addons/Pack.zip", "pack"));
    EXPECT_EQ(Failure(), "not a zip archive");
    EXPECT_EQ(Registry(), "");
    EXPECT_FALSE(fs::exists("available_addons/Pack.zip"));  // an error page is nothing to resume
    // Another press downloads again once the host serves the archive.
    server.Serve("/h/Pack.zip", ZipBytes({{"Pack/a.txt", "a"}}));
    EXPECT_TRUE(Download(server.Url("/h/Pack.zip"), "available_addons/Pack.zip", "pack"));
    EXPECT_EQ(Registry(), "[DownloadedModsStatus]\npack = true\n\n[DownloadedModsFolders]\npack = Pack\n\n");
}

// A host that answers with a large error page: the download ends on the
// page's first bytes, while the host still holds the rest of it back.
TEST_F(DownloadTest, HtmlPageEndsTheDownloadAtItsFirstBytes) {
    auto rest = std::make_shared<Gate>();
    const auto page = std::make_shared<const std::string>("<!DOCTYPE html><html>" + std::string(1 << 20, ' ') + "</html>");
    server.Handle("/h/Big.zip", [rest, page](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(page->size(), "text/html", [rest, page](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(page->data(), 1024);
            rest->Wait();
            return sink.write(page->data() + offset, page->size() - offset);
        });
    });
    ASSERT_TRUE(DownloadFileAsync(server.Url("/h/Big.zip"), "available_addons/Big.zip", "big", status, job));
    const bool ended_early = WaitFor([&] { return !Running(); }, std::chrono::seconds(30));
    rest->Open();
    EXPECT_TRUE(ended_early) << "the download waited for the rest of the page";
    Finish();
    EXPECT_EQ(Failure(), "not a zip archive");
    EXPECT_FALSE(fs::exists("available_addons/Big.zip"));
    EXPECT_FALSE(fs::exists(ResumeInfoPath("available_addons/Big.zip")));
    EXPECT_EQ(server.CountRequests("GET", "/h/Big.zip"), 1);  // not worth another try
    EXPECT_EQ(Registry(), "");
}

TEST_F(DownloadTest, FailedInstallationIsAFailedDownloadAndKeepsTheArchive) {
    auto file = std::make_shared<ResumableFile>();
    file->body = ZipBytes({{"Bad/a.txt", Noise(5000)}});
    file->body.resize(file->body.size() / 2);  // a zip header, then nothing a reader can use
    server.ServeResumable("/b/Bad.zip", file);
    EXPECT_FALSE(Download(server.Url("/b/Bad.zip"), "available_addons/Bad.zip", "bad"));
    EXPECT_NE(Failure(), "");
    EXPECT_EQ(Registry(), "");
    EXPECT_TRUE(fs::exists("available_addons/Bad.zip"));
    // The next try installs the archive on disk without downloading it again:
    // the host only confirms (304) that it is still the file it serves.
    EXPECT_FALSE(Download(server.Url("/b/Bad.zip"), "available_addons/Bad.zip", "bad"));
    const auto gets = server.HeadersOf("GET", "/b/Bad.zip");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(HeaderValue(gets[1], "If-None-Match"), file->etag);
    // Failed twice: the next try fetches a fresh copy, which installs.
    file = NewVersion(server, "/b/Bad.zip", ZipBytes({{"Bad/a.txt", "fixed"}}), file->etag);
    EXPECT_TRUE(Download(server.Url("/b/Bad.zip"), "available_addons/Bad.zip", "bad"));
    EXPECT_EQ(HeaderValue(server.HeadersOf("GET", "/b/Bad.zip").back(), "If-None-Match"), "");
    EXPECT_EQ(game.Read("available_addons/Bad/a.txt"), "fixed");
}

TEST_F(DownloadTest, ArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    const std::string zip = ZipBytes({{"Huge/a.bin", Noise(50000)}});
    server.Serve("/f/Huge.zip", zip);
    SetUsableBytes(static_cast<long long>(zip.size()) - 1);
    EXPECT_FALSE(Download(server.Url("/f/Huge.zip"), "available_addons/Huge.zip", "huge"));
    EXPECT_EQ(Failure(), "not enough disk space");
    EXPECT_EQ(server.CountRequests("GET", "/f/Huge.zip"), 1);  // not worth a retry
    EXPECT_FALSE(fs::exists("available_addons/Huge.zip"));
    SetUsableBytes(static_cast<long long>(zip.size()));
    EXPECT_TRUE(Download(server.Url("/f/Huge.zip"), "available_addons/Huge.zip", "huge"));
}

// The set as the host announces it must fit beside the disk's reserve
// before its first byte is fetched; a body without a length stops before
// it eats into the reserve.
TEST_F(DownloadTest, ADownloadNeverEatsIntoTheDisksReserve) {
    const std::string v1 = ZipBytes({{"Set/a.bin", Noise(40000)}}), main = ZipBytes({{"Set/m.txt", "m"}});
    server.Serve("/s/Set.part1.zip", v1);
    server.Serve("/s/Set.zip", main);
    SetUsableBytes(static_cast<long long>(v1.size()) - 1);
    EXPECT_FALSE(Download(server.Url("/s/Set.zip"), "available_addons/Set.zip", "set"));
    EXPECT_EQ(Failure(), "not enough disk space");
    EXPECT_TRUE(Fetches("/s/Set.part1.zip").empty()) << "fetched although it could not fit";
    EXPECT_TRUE(Fetches("/s/Set.zip").empty());

    // Chunked: no length to check beforehand. Three megabytes of zip for a
    // disk with one to spare: stopped at the reserve, never past it.
    // The server may still be sending when the test's body has returned:
    // what its handler uses is its own.
    const auto sent = std::make_shared<std::atomic<size_t>>(0);
    const std::string head = ZipBytes({{"Big/a.txt", "a"}}).substr(0, 30);
    server.Handle("/c/Big.zip", [sent, head](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [sent, head](size_t, httplib::DataSink& sink) {
            const std::string block = *sent == 0 ? head + std::string(65536 - head.size(), 'z') : std::string(65536, 'z');
            if (*sent >= (3u << 20) || !sink.write(block.data(), block.size())) return false;
            *sent += block.size();
            return true;
        });
    });
    SetUsableBytes(1 << 20);
    EXPECT_FALSE(Download(server.Url("/c/Big.zip"), "available_addons/Big.zip", "big"));
    EXPECT_EQ(Failure(), "disk full");
    std::error_code ec;
    EXPECT_LE(fs::file_size("available_addons/Big.zip", ec), 1u << 20);
}

// The reserve of a real disk: the larger of 1 GiB and 2 % of it.
TEST(DiskReserve, OneGibibyteOrTwoPercent) {
    EXPECT_EQ(DiskReserve(0), 1ull << 30);
    EXPECT_EQ(DiskReserve(10ull << 30), 1ull << 30);
    EXPECT_EQ(DiskReserve(100ull << 30), 2ull << 30);
    EXPECT_EQ(UsableBytes(DiskSpace{3ull << 30, 100ull << 30}, 2ull << 30), 1ull << 30);
    EXPECT_EQ(UsableBytes(DiskSpace{1ull << 30, 100ull << 30}, 2ull << 30), 0u);
    TempDir small;
    if (mount("velmora-test", small.path().c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    EXPECT_EQ(UsableDownloadBytes(small.path().string()), 0) << "a 16 MiB disk has no room beside the reserve";
    umount2(small.path().c_str(), MNT_DETACH);
}

TEST_F(DownloadTest, NonWebLinksAreRefusedWithoutAnyRequest) {
    game.Write("secret.txt", "local file");
    for (const std::string& link : {"file://" + (fs::current_path() / "secret.txt").string(), std::string("FILE:///dev/zero"),
                                   std::string("ftp://127.0.0.1/x.zip"), std::string("gopher://127.0.0.1/x.zip")}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(Download(link, "available_addons/x.zip"));
        EXPECT_EQ(Failure(), "only http and https links are allowed");
        EXPECT_FALSE(fs::exists("available_addons/x.zip"));
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTest, SecondTaskOnTheSameFilesIsRefused) {
    auto file = std::make_shared<ResumableFile>();
    file->body = ZipBytes({{"Same/data.bin", Noise(200000)}});
    file->chunk = 8192;
    file->pause_ms = 5;
    server.ServeResumable("/s/Same.zip", file);
    ASSERT_TRUE(DownloadFileAsync(server.Url("/s/Same.zip"), "available_addons/Same.zip", "same", status, job));
    ASSERT_TRUE(WaitFor([&] { return Now().bytes_received > 0; }, kPatience));
    // Another launcher's job on the same destination (here a second status).
    auto other = std::make_shared<ModStatus>();
    ASSERT_TRUE(DownloadFileAsync(server.Url("/s/Same.zip"), "available_addons/Same.zip", "same", other, job));
    WaitUntil([&] { return !JobActive(other->job.Snapshot().phase); });
    EXPECT_EQ(ReasonWords(other->job.Snapshot().failure), "already running in another launcher");
    Finish();
    EXPECT_FALSE(other->downloaded);
    EXPECT_TRUE(status->downloaded);
    EXPECT_EQ(server.CountRequests("GET", "/s/Same.zip"), 1);
}

// Only a lock another launcher holds is reported as one; a lock file that
// cannot be made says why, and nothing is asked of the host either way.
TEST_F(DownloadTest, LockFailuresSayWhatWentWrong) {
    server.Serve("/l/Pack.zip", ZipBytes({{"Pack/a.txt", "a"}}));
    game.Write("blocked", "a file where the download's folder would go");
    fs::create_directories("lockdir/Pack.zip.lock");
    game.Write("held/Pack.zip.lock", "");
    const int held = ::open("held/Pack.zip.lock", O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const struct {
        const char* destination;
        std::string reason;
    } cases[] = {
        {"blocked/Pack.zip", std::string("cannot create the download's lock file: ") + std::strerror(ENOTDIR)},
        {"lockdir/Pack.zip", std::string("cannot create the download's lock file: ") + std::strerror(EISDIR)},
        {"held/Pack.zip", "already running in another launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        ModStatus own;
        const DownloadOutcome outcome = DownloadFile(server.Url("/l/Pack.zip"), c.destination, own);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(ReasonWords(outcome.reason), c.reason);
    }
    ::close(held);
    EXPECT_TRUE(server.Requests().empty());
}

// A link whose last segment is near the longest file name: its lock, resume
// and volume files still fit beside it, and the set installs.
TEST_F(DownloadTest, AnArchiveNameNearTheLongestDownloadsWithItsVolumes) {
    const std::string base(246, 'V');
    server.Serve("/n/" + base + ".part1.zip", ZipBytes({{"Long/one.txt", "1"}}));
    server.Serve("/n/" + base + ".zip", ZipBytes({{"Long/main.txt", "m"}}));
    const std::string destination = "LauncherFiles/ModsManager/downloads/long/" + base + ".zip";
    ASSERT_EQ(fs::path(destination).filename().string().size(), 250u);
    EXPECT_TRUE(Download(server.Url("/n/" + base + ".zip"), destination, "long")) << Failure();
    EXPECT_EQ(game.Read("available_addons/Long/one.txt"), "1");
    EXPECT_EQ(game.Read("available_addons/Long/main.txt"), "m");
    EXPECT_EQ(server.CountRequests("GET", "/n/" + base + ".part1.zip"), 2);  // probed, then fetched
    // Its lock, resume and volume files had names of their own that fit (or
    // nothing would have been written); installed, the folder goes.
    EXPECT_FALSE(fs::exists("LauncherFiles/ModsManager/downloads/long"));
}

TEST(DestinationFor, EveryEntryHasAFileOfItsOwn) {
    DownloadableMod a, b, c, d;
    a.id = "first";
    b.id = "second";
    c.id = "../up";
    d.id = "../up ";
    for (DownloadableMod* m : {&a, &b, &c, &d}) m->download_link = "http://host/files/Pack.zip";
    const std::string paths[] = {DestinationFor(a), DestinationFor(b), DestinationFor(c), DestinationFor(d)};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fs::path(paths[i]).filename(), "Pack.zip");
        // One folder below the downloads folder, whatever the id holds.
        EXPECT_EQ(fs::path(paths[i]).parent_path().parent_path(), "LauncherFiles/ModsManager/downloads") << paths[i];
        for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(paths[i], paths[j]);
    }
}

// Installed: nothing of the download is kept (its folder goes, lock and all).
TEST_F(DownloadTest, AnInstalledDownloadLeavesNothingInItsFolder) {
    server.Serve("/mods/Pack.zip", ZipBytes({{"Pack/a.txt", "one"}}));
    DownloadableMod mod;
    mod.id = "pack";
    mod.download_link = server.Url("/mods/Pack.zip");
    EXPECT_TRUE(Download(mod.download_link, DestinationFor(mod), mod.id));
    EXPECT_EQ(game.Read("available_addons/Pack/a.txt"), "one");
    EXPECT_FALSE(fs::exists(DownloadFolderFor(mod.id)));
}

TEST(DestinationFor, LongIdsAndFileNamesFitAndStayApart) {
    DownloadableMod a, b;
    a.id = std::string(300, 'i');
    b.id = std::string(299, 'i') + "j";
    a.download_link = "http://host/files/" + std::string(300, 'f') + ".zip";
    b.download_link = "http://host/files/" + std::string(299, 'f') + "g.zip";
    const fs::path pa = DestinationFor(a), pb = DestinationFor(b);
    for (const fs::path& p : {pa, pb}) {
        SCOPED_TRACE(p.string());
        EXPECT_LE(p.filename().string().size(), 255u);
        EXPECT_LE(p.parent_path().filename().string().size(), 255u);
        EXPECT_EQ(p.extension(), ".zip");
    }
    EXPECT_NE(pa.filename(), pb.filename());
    EXPECT_NE(pa.parent_path(), pb.parent_path());
    EXPECT_EQ(DestinationFor(a), pa.string());  // the same place on the next run
}

// The completion wakes an idle frame loop: by then the entry must show its
// final state, or that frame (the last one drawn until the next event) shows
// the download still running.
TEST_F(DownloadTest, TheCompletionWakesTheFrameOnlyOnceTheStateIsFinal) {
    server.Serve("/mods/Pack.zip", ZipBytes({{"Pack/a.txt", "one"}}));
    // The state each wake found; the job's last post is its completion
    // (the installer's list refresh wakes the frame earlier, mid-job).
    std::atomic<bool> last_woken_running{false}, woken{false};
    Tasks::SetWakeHandler([&] {
        woken = true;
        last_woken_running = Running();
    });
    EXPECT_TRUE(Download(server.Url("/mods/Pack.zip"), "available_addons/Pack.zip"));
    Tasks::SetWakeHandler(nullptr);
    EXPECT_TRUE(woken);
    EXPECT_FALSE(last_woken_running) << "the completion was posted before the task's state was final";
}

// The frame runs the completion after the job has published its end: the
// frame that first sees the entry downloaded (the completion's work) also
// sees the record final, with the whole transfer and installation in it.
TEST_F(DownloadTest, TheCompletionSeesTheFinalRecord) {
    const std::string zip = ZipBytes({{"Pack/a.txt", "one"}, {"Pack/b.txt", "two"}});
    server.Serve("/mods/Pack.zip", zip);
    job.version = "7";
    ASSERT_TRUE(DownloadFileAsync(server.Url("/mods/Pack.zip"), "available_addons/Pack.zip", "pack", status, job));
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (status->recorded_version.empty() && std::chrono::steady_clock::now() < until) {
        Tasks::DrainFrameTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(status->recorded_version, "7");
    const DownloadRecord end = Now();
    EXPECT_TRUE(status->downloaded);
    EXPECT_EQ(end.phase, JobPhase::done);
    EXPECT_EQ(end.bytes_received, static_cast<long long>(zip.size()));
    EXPECT_EQ(end.steps, 2);
    EXPECT_EQ(end.step, 2);
    EXPECT_FALSE(end.failure);
}

}  // namespace
