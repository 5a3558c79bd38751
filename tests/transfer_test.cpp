// HTTP file transfers against a local server: the success rule, redirects,
// short bodies, stalled servers and unwritable destinations.
#include "mods/manifest.h"
#include "mods/transfer.h"
#include "mods/volume_probe.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/plain_fetch.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string kBody = "PK-not-really-a-zip 0123456789";

// Sends half of an announced body and then closes the connection.
void CutShort(const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        const std::string half(500, 'x');
        sink.write(half.data(), half.size());
        return false;
    });
}

class TransferTest : public testing::Test {
protected:
    void SetUp() override {
        server.Serve("/file.bin", kBody);
        server.Handle("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(server.Url("/file.bin"));
        });
        server.Handle("/partial", [](const httplib::Request&, httplib::Response& res) {
            res.status = 206;
            res.set_content(kBody, "application/octet-stream");
        });
        server.Handle("/not-modified", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
        server.Handle("/short", CutShort);
        server.Handle("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // Headers go out, then the body never comes.
            res.set_content_provider(1000, "application/octet-stream", [this](size_t, size_t, httplib::DataSink&) {
                for (int i = 0; i < 200 && !server.stopping(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return false;
            });
        });
    }
    TempGameFolder game;
    LocalHttpServer server;
};

TEST_F(TransferTest, SuccessOnlyForAFinal200WithTheWholeBody) {
    struct Case {
        std::string path;
        bool ok;
        std::string line;  // expected diagnostic line, empty for none
    };
    const Case cases[] = {
        {"/file.bin", true, ""},
        {"/missing", false, "Ошибка HTTP: 404\n"},
        {"/moved", true, ""},
        {"/partial", false, "Ошибка HTTP: 206\n"},
        {"/not-modified", false, "Ошибка HTTP: 304\n"},
        {"/short", false, "Ошибка CURL: " + std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove("out.bin");
        CaptureStderr();
        const bool ok = FetchFile(server.Url(c.path), "out.bin");
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(game.Read("out.bin"), kBody);
        } else {
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        }
    }
}

TEST_F(TransferTest, AFetchedZipStaysAFileAndInstallsNothing) {
    ASSERT_TRUE(WriteTestZip(game.Path("made.zip"), {{"Planted/gamedata/x.ltx", "x"}}));
    std::ifstream in(game.Path("made.zip"), std::ios::binary);
    const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.Serve("/pack.zip", zip);
    fs::create_directories("available_addons");
    ASSERT_TRUE(FetchFile(server.Url("/pack.zip"), "fetched.zip"));
    EXPECT_EQ(game.Read("fetched.zip"), zip);
    EXPECT_TRUE(fs::is_empty("available_addons"));
}

TEST_F(TransferTest, NoServerReportsStatusZero) {
    int closed_port;
    {
        LocalHttpServer gone;
        closed_port = gone.port();
    }
    CaptureStderr();
    EXPECT_FALSE(FetchFile("http://127.0.0.1:" + std::to_string(closed_port) + "/x", "out.bin"));
    EXPECT_EQ(GetCapturedStderr(), "Ошибка HTTP: 0\n");
}

TEST_F(TransferTest, FolderDestinationMakesNoRequest) {
    fs::create_directories("available_addons");
    CaptureStderr();
    EXPECT_FALSE(FetchFile(server.Url("/file.bin"), "available_addons/"));
    EXPECT_EQ(GetCapturedStderr(), "Ошибка открытия файла для записи\n");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransferTest, StalledServerTripsTheLowSpeedLimit) {
    HttpLimits limits;
    limits.connect_timeout_s = 5;
    limits.low_speed_limit = 1;
    limits.low_speed_time_s = 1;
    CaptureStderr();
    EXPECT_FALSE(FetchFile(server.Url("/stall"), "out.bin", limits));
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)), std::string::npos) << err;
}

TEST_F(TransferTest, CountersPublishReceivedAndAnnouncedBytes) {
    std::atomic<long long> received{-1}, announced{-1};
    CURL* curl = NewTransfer();
    ASSERT_NE(curl, nullptr);
    std::FILE* f = OpenForWriting("out.bin");
    ASSERT_NE(f, nullptr);
    const TransferResult r = TransferToFile(curl, server.Url("/file.bin"), f, {&received, &announced});
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(received.load(), static_cast<long long>(kBody.size()));
    EXPECT_EQ(announced.load(), static_cast<long long>(kBody.size()));

    // The same handle reused for a second request starts its counts afresh.
    f = OpenForWriting("out2.bin");
    const TransferResult again = TransferToFile(curl, server.Url("/short"), f, {&received, &announced});
    EXPECT_FALSE(again.Ok());
    EXPECT_EQ(announced.load(), 1000);
    EXPECT_EQ(received.load(), 500);
    curl_easy_cleanup(curl);
}

TEST_F(TransferTest, DescribeFailureNamesTheCurlErrorBeforeTheStatus) {
    EXPECT_EQ(DescribeFailure({CURLE_OK, 404}), "HTTP 404");
    EXPECT_EQ(DescribeFailure({CURLE_COULDNT_CONNECT, 0}), curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

// One resumable download with a fresh handle.
DownloadResult Resumable(const std::string& link, const std::string& path, bool expect_zip = false,
                         const std::string& sha256 = {}) {
    CURL* curl = NewTransfer();
    DownloadRequest request;
    request.link = link;
    request.path = path;
    request.expect_zip = expect_zip;
    request.sha256 = sha256;
    const DownloadResult result = DownloadResumable(curl, request);
    curl_easy_cleanup(curl);
    return result;
}

TEST_F(TransferTest, RedirectLoopFailsFastWithItsReason) {
    server.Handle("/loop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.Url("/loop")); });
    // Fast means without waiting between the hops; the bound only catches a
    // loop that is followed without end or with pauses.
    const auto start = std::chrono::steady_clock::now();
    const DownloadResult r = Resumable(server.Url("/loop"), "out.bin");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.transient);
    EXPECT_EQ(r.reason, Reason::redirect_loop);
    EXPECT_EQ(server.CountRequests("GET", "/loop"), 1 + static_cast<int>(kMaxRedirects));
}

TEST_F(TransferTest, RedirectToAnotherProtocolIsRefused) {
    game.Write("secret.txt", "local secret");
    const std::string target = "file://" + (fs::current_path() / "secret.txt").string();
    server.Handle("/to-file", [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    const DownloadResult r = Resumable(server.Url("/to-file"), "out.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(game.Read("out.bin").find("secret"), std::string::npos);
    // A plain fetch under the same policy follows the same rule.
    EXPECT_FALSE(FetchFile(server.Url("/to-file"), "out2.bin"));
    EXPECT_EQ(game.Read("out2.bin").find("secret"), std::string::npos);
}

TEST_F(TransferTest, ResumeAppendsOn206AndStartsAgainOn200) {
    auto file = std::make_shared<ResumableFile>();
    file->body = std::string(5000, 'a') + std::string(5000, 'b');
    server.ServeResumable("/r.bin", file);
    // An earlier run got the first 5000 bytes of this version.
    game.Write("r.bin", file->body.substr(0, 5000));
    game.Write(ResumeInfoPath("r.bin"), file->etag + "\n");
    DownloadResult r = Resumable(server.Url("/r.bin"), "r.bin");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.resumed);
    EXPECT_EQ(game.Read("r.bin"), file->body);

    // The file changed on the host: the old validator no longer matches, so
    // the host sends it whole and nothing of the old bytes stays.
    file = NewVersion(server, "/r.bin", std::string(7000, 'c'), "\"v2\"");
    game.Write("r.bin", std::string(3000, 'a'));
    game.Write(ResumeInfoPath("r.bin"), "\"v1\"\n");
    r = Resumable(server.Url("/r.bin"), "r.bin");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.resumed);
    EXPECT_EQ(game.Read("r.bin"), file->body);
    const auto gets = server.HeadersOf("GET", "/r.bin");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(HeaderValue(gets[0], "Range"), "bytes=5000-");
    EXPECT_EQ(HeaderValue(gets[1], "If-Range"), "\"v1\"");

    // Complete on disk: asked for again with its ETag, and the 304 keeps it.
    r = Resumable(server.Url("/r.bin"), "r.bin");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.reused);
    ASSERT_EQ(server.HeadersOf("GET", "/r.bin").size(), 3u);
    EXPECT_EQ(HeaderValue(server.HeadersOf("GET", "/r.bin")[2], "If-None-Match"), "\"v2\"");
    EXPECT_EQ(game.Read("r.bin"), file->body);

    // A new version under the same name: the complete old copy is replaced,
    // never installed as the new one.
    file = NewVersion(server, "/r.bin", std::string(6000, 'd'), "\"v3\"");
    r = Resumable(server.Url("/r.bin"), "r.bin");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.reused);
    EXPECT_EQ(game.Read("r.bin"), file->body);
}

// With the catalogue's hash, the bytes are checked as they arrive, the kept
// ones of a resumed run included: a file that does not match is deleted with
// its resume record and the run fails for good.
TEST_F(TransferTest, AFileIsKeptOnlyWhenItMatchesTheCatalogueHash) {
    auto file = std::make_shared<ResumableFile>();
    file->body = std::string(5000, 'a') + std::string(5000, 'b');
    server.ServeResumable("/h.bin", file);
    const std::string right = Sha256Hex(file->body);
    std::string upper = right;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string wrong = Sha256Hex("something else");
    const struct {
        const char* what;
        std::string kept;  // bytes of an earlier run of this version ("" none)
        std::string hash;
        bool ok, resumed;
    } cases[] = {
        {"whole, matching", "", right, true, false},
        {"whole, matching in capitals", "", upper, true, false},
        {"whole, not matching", "", wrong, false, false},
        {"resumed, matching", file->body.substr(0, 5000), right, true, true},
        // The host's rest is right, the kept half is not: the whole file is wrong.
        {"resumed over damaged kept bytes", std::string(5000, 'x'), right, false, true},
        {"resumed, not matching", file->body.substr(0, 5000), wrong, false, true},
    };
    for (const auto& c : cases) {
        ForgetDownload("h.bin");
        if (!c.kept.empty()) {
            game.Write("h.bin", c.kept);
            game.Write(ResumeInfoPath("h.bin"), file->etag + "\n");
        }
        const DownloadResult r = Resumable(server.Url("/h.bin"), "h.bin", false, c.hash);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.resumed, c.resumed) << c.what;
        if (c.ok) {
            EXPECT_EQ(game.Read("h.bin"), file->body) << c.what;
            continue;
        }
        EXPECT_EQ(r.reason, Reason::hash_mismatch) << c.what;
        EXPECT_FALSE(r.transient) << c.what;
        EXPECT_FALSE(fs::exists(game.path() / "h.bin")) << c.what;
        EXPECT_FALSE(fs::exists(game.path() / ResumeInfoPath("h.bin"))) << c.what;
    }

    // A complete copy on disk that the host confirms (304) is checked too.
    ForgetDownload("h.bin");
    ASSERT_TRUE(Resumable(server.Url("/h.bin"), "h.bin").ok);
    game.Write("h.bin", std::string(10000, 'z'));  // changed on disk since
    const DownloadResult reused = Resumable(server.Url("/h.bin"), "h.bin", false, right);
    EXPECT_FALSE(reused.ok);
    EXPECT_EQ(reused.reason, Reason::hash_mismatch);
    EXPECT_FALSE(fs::exists(game.path() / "h.bin"));
    const DownloadResult again = Resumable(server.Url("/h.bin"), "h.bin", false, right);
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.reused);
    EXPECT_EQ(game.Read("h.bin"), file->body);
}

// Hosts that answer a Range request with something other than the rest of the
// kept file: nothing is spliced, and the next try starts from byte 0.
TEST_F(TransferTest, AnswersThatAreNotTheRestOfTheKeptFileAreNeverAppended) {
    const struct {
        const char* name;
        int status;
        const char* etag;
        const char* content_range;
        std::string body;
        bool ok;
        std::string file_after;  // when ok
    } cases[] = {
        {"206 of another version (If-Range ignored)", 206, "\"v2\"", "bytes 5-9/10", "NEWER", false, ""},
        {"206 that stops before the end", 206, "\"v1\"", "bytes 5-6/10", "67", false, ""},
        {"206 at another offset", 206, "\"v1\"", "bytes 3-9/10", "3456789", false, ""},
        {"empty 206", 206, "\"v1\"", "bytes 5-4/5", "", false, ""},
        {"416: nothing past the kept bytes", 416, "\"v1\"", "bytes */5", "", false, ""},
        {"empty 200: the file is empty now", 200, "\"v1\"", "", "", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Handle("/odd.bin", [&c](const httplib::Request& req, httplib::Response& res) {
            const_cast<httplib::Request&>(req).ranges.clear();  // answered as the case says
            res.status = c.status;
            res.set_header("ETag", c.etag);
            if (*c.content_range) res.set_header("Content-Range", c.content_range);
            res.set_content(c.body, "application/octet-stream");
        });
        game.Write("odd.bin", "01234");
        game.Write(ResumeInfoPath("odd.bin"), "\"v1\"\n");
        const DownloadResult r = Resumable(server.Url("/odd.bin"), "odd.bin");
        EXPECT_EQ(r.ok, c.ok) << r.reason;
        if (c.ok) {
            EXPECT_EQ(game.Read("odd.bin"), c.file_after);
        } else {
            EXPECT_TRUE(r.transient);
            // Whatever is on disk, the validator is gone: no later try appends to it.
            EXPECT_EQ(game.Read(ResumeInfoPath("odd.bin")).substr(0, 1), "\n");
        }
    }
}

// A 250-byte archive name leaves no room for ".resume": the file beside it
// gets a shortened name, and the next run finds it under the same one.
TEST_F(TransferTest, ANameNearTheLongestKeepsItsResumeFileAndResumes) {
    auto file = std::make_shared<ResumableFile>();
    file->body = std::string(6000, 'a') + std::string(6000, 'b');
    file->drops = 1;
    file->drop_after = 5000;
    server.ServeResumable("/long.bin", file);
    const std::string name = std::string(246, 'L') + ".zip";
    ASSERT_EQ(name.size(), 250u);
    DownloadResult r = Resumable(server.Url("/long.bin"), name);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.transient) << r.reason;
    EXPECT_EQ(game.Read(name), file->body.substr(0, 5000));
    EXPECT_EQ(game.Read(ResumeInfoPath(name)), file->etag + "\n");

    r = Resumable(server.Url("/long.bin"), name);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.resumed);
    EXPECT_EQ(game.Read(name), file->body);
    const auto gets = server.HeadersOf("GET", "/long.bin");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(HeaderValue(gets[1], "Range"), "bytes=5000-");
    // The archive and the file beside it; nothing else was left.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(game.path())) {
        EXPECT_LE(entry.path().filename().string().size(), 255u);
        entries += entry.path().filename().string().rfind(std::string(40, 'L'), 0) == 0;
    }
    EXPECT_EQ(entries, 2u);
}

// Where a zip is expected, a body from byte 0 must begin with a zip
// signature; a resumed 206 continues the middle of the file and is not checked.
TEST_F(TransferTest, AnExpectedZipIsCheckedByItsFirstBytes) {
    const std::string zip = ZipBytes({{"Z/a.txt", "a"}});
    const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const struct {
        const char* name;
        std::string kept;       // bytes of an earlier run ("" none), kept with the validator "v1"
        std::string body;       // what the host sends
        size_t piece;           // bytes per write of the host
        bool ok;
        std::string file_after; // when ok
    } cases[] = {
        {"zip", "", zip, 64 * 1024, true, zip},
        {"zip in one-byte pieces", "", zip, 1, true, zip},
        {"empty zip", "", empty_zip, 64 * 1024, true, empty_zip},
        {"error page", "", "<!DOCTYPE html><html>Quota exceeded</html>", 64 * 1024, false, ""},
        {"error page in one-byte pieces", "", "<html>gone</html>", 1, false, ""},
        {"three bytes of a signature", "", "PK\x03", 64 * 1024, false, ""},
        {"empty body", "", "", 64 * 1024, false, ""},
        {"206 after kept bytes", zip.substr(0, 10), zip, 64 * 1024, true, zip},
        {"error page instead of the rest", zip.substr(0, 10), "<html>moved</html>", 64 * 1024, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = std::make_shared<ResumableFile>();
        file->body = c.body;
        file->chunk = c.piece;
        // The error page replaces the file: its validator is another one, so
        // the kept bytes get a 200 and no 206.
        if (c.name == std::string("error page instead of the rest")) file->etag = "\"v2\"";
        if (c.body.empty()) {
            server.Serve("/z.zip", "");  // a content provider cannot send an empty body
        } else {
            server.ServeResumable("/z.zip", file);
        }
        fs::remove("z.zip");
        fs::remove(ResumeInfoPath("z.zip"));
        if (!c.kept.empty()) {
            game.Write("z.zip", c.kept);
            game.Write(ResumeInfoPath("z.zip"), "\"v1\"\n");
        }
        const DownloadResult r = Resumable(server.Url("/z.zip"), "z.zip", /*expect_zip*/ true);
        EXPECT_EQ(r.ok, c.ok) << r.reason;
        if (c.ok) {
            EXPECT_EQ(game.Read("z.zip"), c.file_after);
            EXPECT_EQ(r.resumed, !c.kept.empty());
        } else {
            EXPECT_EQ(r.reason, Reason::not_a_zip);
            EXPECT_FALSE(r.transient);
            EXPECT_FALSE(fs::exists("z.zip"));
            EXPECT_FALSE(fs::exists(ResumeInfoPath("z.zip")));
        }
    }
    // Without the expectation a file is any bytes.
    server.Serve("/page.bin", "<html>any</html>");
    EXPECT_TRUE(Resumable(server.Url("/page.bin"), "page.bin").ok);
    EXPECT_EQ(game.Read("page.bin"), "<html>any</html>");
}

// The volume probe reads a file's first four bytes: a 206 of them, or the
// start of a 200 that is then cut off. Only a zip's bytes make a volume, and
// the whole file's length comes along for the progress bar.
TEST_F(TransferTest, ProbeFindsAVolumeByItsFirstBytesAndLearnsItsLength) {
    const std::string zip = ZipBytes({{"V/a.txt", std::string(3000, 'v')}});
    const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    auto ignores_range = std::make_shared<ResumableFile>();  // no If-Range: a 200 with the whole file
    ignores_range->body = zip;
    ignores_range->chunk = 1000;
    server.ServeResumable("/whole.zip", ignores_range);
    server.Serve("/ranged.zip", zip);  // honours the Range: a 206 of four bytes
    server.Serve("/empty.zip", empty_zip);
    server.Serve("/page.zip", "<html><body>Nothing here</body></html>");
    auto page_whole = std::make_shared<ResumableFile>();  // the page with 200, Range ignored
    page_whole->body = "<html><body>Nothing here</body></html>";
    server.ServeResumable("/page200.zip", page_whole);
    server.Serve("/short.zip", "PK");
    server.Handle("/elsewhere.zip", [zip](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;  // bytes of the file, but not its first ones
        res.set_header("Content-Range", "bytes 4-7/" + std::to_string(zip.size()));
        res.set_content("PK\x03\x04", "application/zip");
    });
    server.Handle("/busy.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    const struct {
        const char* path;
        long status;
        bool found;
        long long length;
    } cases[] = {
        {"/whole.zip", 200, true, static_cast<long long>(zip.size())},
        {"/ranged.zip", 206, true, static_cast<long long>(zip.size())},
        {"/empty.zip", 206, true, static_cast<long long>(empty_zip.size())},
        {"/page.zip", 206, false, -1},
        {"/page200.zip", 200, false, -1},
        {"/short.zip", 206, false, -1},
        {"/elsewhere.zip", 206, false, -1},
        {"/missing.zip", 404, false, -1},
        {"/busy.zip", 503, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CURL* curl = NewTransfer();
        const ProbeResult r = ProbeUrl(curl, server.Url(c.path));
        curl_easy_cleanup(curl);
        EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Found(), c.found);
        if (c.found) {
            EXPECT_EQ(r.length, c.length);
        }
        const auto asked = server.HeadersOf("GET", c.path);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(HeaderValue(asked[0], "Range"), "bytes=0-3");
    }
}

// A host that ignores the Range and holds back the rest of its file: the probe
// ends on the first bytes, not on the whole body.
TEST_F(TransferTest, ProbeDoesNotWaitForTheRestOfAFile) {
    auto rest = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<std::shared_future<void>>(rest->get_future().share());
    const auto zip = std::make_shared<const std::string>(ZipBytes({{"V/a.bin", std::string(1 << 20, 'z')}}));
    server.Handle("/held.zip", [zip, held](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_content_provider(zip->size(), "application/zip", [zip, held](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(zip->data(), 1024);
            held->wait();
            return sink.write(zip->data() + offset, zip->size() - offset);
        });
    });
    auto probe = std::async(std::launch::async, [this] {
        CURL* curl = NewTransfer();
        const ProbeResult r = ProbeUrl(curl, server.Url("/held.zip"));
        curl_easy_cleanup(curl);
        return r;
    });
    const bool ended_early = probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    rest->set_value();
    EXPECT_TRUE(ended_early) << "the probe waited for the whole file";
    const ProbeResult r = probe.get();
    EXPECT_TRUE(r.Found());
    EXPECT_EQ(r.length, static_cast<long long>(zip->size()));
}

TEST_F(TransferTest, BytesWithoutAValidatorAreNotTrusted) {
    game.Write("k.bin", "stale bytes of something else");
    const DownloadResult r = Resumable(server.Url("/file.bin"), "k.bin");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(game.Read("k.bin"), kBody);
    EXPECT_EQ(HeaderValue(server.HeadersOf("GET", "/file.bin").at(0), "Range"), "");
}

TEST_F(TransferTest, ErrorPageIsNotWrittenIntoThePartialFile) {
    game.Write("p.bin", "12345");
    game.Write(ResumeInfoPath("p.bin"), "\"v1\"\n");
    const DownloadResult r = Resumable(server.Url("/missing"), "p.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ReasonWords(r.reason), "HTTP 404");
    EXPECT_EQ(game.Read("p.bin"), "12345");
}

TEST_F(TransferTest, FailureReasonsAndWhichAreWorthAnotherTry) {
    const struct {
        CURLcode code;
        long status;
        std::string reason;
        bool transient;
    } cases[] = {
        {CURLE_OK, 404, "HTTP 404", false},
        {CURLE_OK, 503, "HTTP 503", true},
        {CURLE_OPERATION_TIMEDOUT, 0, "connection timed out", true},
        {CURLE_PARTIAL_FILE, 200, "connection lost", true},
        {CURLE_RECV_ERROR, 200, "connection lost", true},
        {CURLE_TOO_MANY_REDIRECTS, 302, "redirect loop", false},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "only http and https links are allowed", false},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "server not found", false},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "secure connection failed", false},
        {CURLE_SSL_CACERT_BADFILE, 0, "no CA certificate bundle found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ReasonWords(FailureReason(c.code, c.status)), c.reason);
        EXPECT_EQ(IsTransientFailure(c.code, c.status), c.transient);
    }
}

TEST_F(TransferTest, ShortBodyIsATransientFailureAndKeepsItsBytes) {
    const DownloadResult r = Resumable(server.Url("/short"), "s.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.transient);
    EXPECT_EQ(game.Read("s.bin"), std::string(500, 'x'));
}

}  // namespace
