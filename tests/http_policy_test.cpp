// The one HTTP policy against a local server, seen from each kind of request
// the launcher makes: the resumable download, the conditional fetch of the
// catalogue and the previews, and the engine version check.
#include "engine/version_check.h"
#include "mods/http_cache.h"
#include "mods/http_policy.h"
#include "mods/transfer.h"
#include "support/game_folder.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// One request of each kind for `link`; the server's log shows what each sent.
struct Requester {
    const char* what;
    std::function<void(const std::string& link)> ask;
};

std::vector<Requester> EveryKindOfRequest() {
    return {
        {"resumable download",
         [](const std::string& link) {
             CURL* curl = NewTransfer();
             DownloadRequest request;
             request.link = link;
             request.path = "download.bin";
             DownloadResumable(curl, request);
             curl_easy_cleanup(curl);
         }},
        {"conditional fetch",
         [](const std::string& link) {
             DownloadManager::ValidatorIndex index;
             DownloadManager::FetchCached({{link, "cached.bin", "cached.bin"}}, index, 1, nullptr);
         }},
        {"version check", [](const std::string& link) { FetchLatestVersion(link, " \"\t"); }},
    };
}

TEST(HttpPolicy, OnlyHttpAndHttpsLinks) {
    EXPECT_TRUE(IsWebLink("http://example.org/a"));
    EXPECT_TRUE(IsWebLink("HTTPS://example.org/a"));
    EXPECT_FALSE(IsWebLink("http://"));
    EXPECT_FALSE(IsWebLink("file:///etc/passwd"));
    EXPECT_FALSE(IsWebLink("ftp://example.org/a"));
    EXPECT_FALSE(IsWebLink("example.org/a"));
}

TEST(HttpPolicy, EveryRequestSendsTheUserAgentAndStopsARedirectLoop) {
    TempGameFolder game;
    LocalHttpServer server;
    server.Serve("/file.bin", "GAME_VERSION \"1.6.02\"   ");
    server.Handle("/loop", [&server](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.Url("/loop"));
    });
    for (const Requester& r : EveryKindOfRequest()) {
        SCOPED_TRACE(r.what);
        const int before = server.CountRequests("GET", "/file.bin");
        CaptureStderr();
        r.ask(server.Url("/file.bin"));
        const auto sent = server.HeadersOf("GET", "/file.bin");
        ASSERT_EQ(static_cast<int>(sent.size()), before + 1);
        EXPECT_EQ(HeaderValue(sent.back(), "User-Agent"), kUserAgent);

        const int loops = server.CountRequests("GET", "/loop");
        r.ask(server.Url("/loop"));
        GetCapturedStderr();
        EXPECT_EQ(server.CountRequests("GET", "/loop") - loops, 1 + static_cast<int>(kMaxRedirects));
    }
}

}  // namespace
