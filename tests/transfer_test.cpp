// HTTP file transfers against a local server: the success rule, redirects,
// short bodies, stalled servers and unwritable destinations.
#include "mods/transfer.h"
#include "support/game_folder.h"
#include "support/http_server.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
    void TearDown() override { ResetTransferForTesting(); }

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
    SetTransferLimitsForTesting({/*connect*/ 5, /*bytes per second*/ 1, /*seconds*/ 1});
    CaptureStderr();
    EXPECT_FALSE(FetchFile(server.Url("/stall"), "out.bin"));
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
DownloadResult Resumable(const std::string& link, const std::string& path) {
    CURL* curl = NewTransfer();
    DownloadRequest request;
    request.link = link;
    request.path = path;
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
    EXPECT_EQ(r.reason, "redirect loop");
    EXPECT_EQ(server.CountRequests("GET", "/loop"), 1 + static_cast<int>(kMaxRedirects));
}

TEST_F(TransferTest, RedirectToAnotherProtocolIsRefused) {
    game.Write("secret.txt", "local secret");
    const std::string target = "file://" + (fs::current_path() / "secret.txt").string();
    server.Handle("/to-file", [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    const DownloadResult r = Resumable(server.Url("/to-file"), "out.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(game.Read("out.bin").find("secret"), std::string::npos);
    // The catalogue's fetch follows the same rule.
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
    file->body = std::string(7000, 'c');
    file->etag = "\"v2\"";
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
    file->body = std::string(6000, 'd');
    file->etag = "\"v3\"";
    r = Resumable(server.Url("/r.bin"), "r.bin");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.reused);
    EXPECT_EQ(game.Read("r.bin"), file->body);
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
    EXPECT_EQ(r.reason, "HTTP 404");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(FailureReason(c.code, c.status), c.reason);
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
