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
#include <set>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// One request of each kind for `link`; the server's log shows what each sent.
struct Requester {
    // what labels the trace. ask sends one request of its kind to the link and drops whatever that
    // request returns.
    const char* what;
    std::function<void(const std::string& link)> ask;
};

// Each of the three requesters goes through its own code path to libcurl, so the policy is checked
// once per path rather than once in general.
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

// The scheme is matched in any case, and something must follow "://". Links with file, ftp or no
// scheme at all are refused.
TEST(HttpPolicy, OnlyHttpAndHttpsLinks) {
    EXPECT_TRUE(IsWebLink("http://example.org/a"));
    EXPECT_TRUE(IsWebLink("HTTPS://example.org/a"));
    EXPECT_FALSE(IsWebLink("http://"));
    EXPECT_FALSE(IsWebLink("file:///etc/passwd"));
    EXPECT_FALSE(IsWebLink("ftp://example.org/a"));
    EXPECT_FALSE(IsWebLink("example.org/a"));
}

// The environment variables win even when they name a file that does not exist. Otherwise the
// built-in bundle is used, paired with the built-in folder only when that bundle exists. Failing
// that, the first known bundle found is used, then a folder alone. When nothing exists at all, the
// built-in file is still named and found is false.
TEST(HttpPolicy, TrustedAuthoritiesComeFromTheEnvironmentLibcurlOrTheKnownPlaces) {
    const std::string debian = "/etc/ssl/certs/ca-certificates.crt", fedora = "/etc/pki/tls/certs/ca-bundle.crt",
                      rhel = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", suse = "/etc/ssl/ca-bundle.pem",
                      alpine = "/etc/ssl/cert.pem", folder = "/etc/ssl/certs";
    const struct {
        const char* system;
        std::string env_file, env_dir;
        std::set<std::string> existing;
        std::string file, dir;
        bool found;
    } cases[] = {
        {"Debian: libcurl's own bundle and folder", "", "", {debian, folder}, debian, folder, true},
        {"SSL_CERT_FILE wins over what exists", "/opt/ca.pem", "", {"/opt/ca.pem", debian, folder}, "/opt/ca.pem", "", true},
        {"SSL_CERT_DIR alone", "", "/opt/certs", {debian}, "", "/opt/certs", true},
        {"a missing SSL_CERT_FILE is not skipped", "/opt/missing.pem", "", {debian}, "/opt/missing.pem", "", true},
        {"Fedora: its folder exists, but no bundle by libcurl's name", "", "", {fedora, rhel, folder}, fedora, "", true},
        {"RHEL's extracted bundle", "", "", {rhel}, rhel, "", true},
        {"openSUSE", "", "", {suse, folder}, suse, "", true},
        {"Alpine", "", "", {alpine, folder}, alpine, "", true},
        {"only a folder of certificates", "", "", {folder}, "", folder, true},
        {"nothing: the missing bundle is named, so the request fails", "", "", {}, debian, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        AuthoritySources sources;
        sources.cert_file_env = c.env_file;
        sources.cert_dir_env = c.env_dir;
        sources.built_in_file = debian;
        sources.built_in_dir = folder;
        // The lambda captures the current case by reference, so exists answers only from that
        // case's set of paths.
        sources.exists = [&](const std::string& path) { return c.existing.count(path) > 0; };
        const TrustedAuthorities trusted = ChooseTrustedAuthorities(sources);
        EXPECT_EQ(trusted.file, c.file);
        EXPECT_EQ(trusted.dir, c.dir);
        EXPECT_EQ(trusted.found, c.found);
    }
}

TEST(HttpPolicy, WithNoBundleAnywhereASecureRequestFailsForThatReason) {
    // libcurl refuses to start a secure request whose bundle is missing:
    // the choice for "nothing found" never lets one go out unverified.
    AuthoritySources sources;
    sources.built_in_file = "/nonexistent/ca-certificates.crt";
    sources.exists = [](const std::string&) { return false; };
    const TrustedAuthorities trusted = ChooseTrustedAuthorities(sources);
    ASSERT_FALSE(trusted.found);
    LocalHttpServer server;  // plain http: the request must fail before a byte of TLS
    server.Serve("/file.bin", "body");
    std::string link = server.Url("/file.bin");
    // Replacing the four letters "http" keeps the host and port, so the request goes to the local
    // server but must begin with TLS.
    link.replace(0, 4, "https");
    CURL* curl = NewTransfer();
    ASSERT_NE(curl, nullptr);
    HttpRequest request;
    request.link = link;
    ASSERT_TRUE(ApplyHttpPolicy(curl, request));
    // These options are set after ApplyHttpPolicy, and a later curl_easy_setopt replaces an
    // earlier one, so only the missing file and no folder decide.
    curl_easy_setopt(curl, CURLOPT_CAINFO, trusted.file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, trusted.dir.empty() ? nullptr : trusted.dir.c_str());
    // The write callback consumes every byte. The unary + turns the captureless lambda into the
    // plain function pointer that the variadic setopt call needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    // ReleaseHttpPolicy is given the handle, so it runs before curl_easy_cleanup frees it.
    ReleaseHttpPolicy(curl);
    curl_easy_cleanup(curl);
    EXPECT_EQ(code, CURLE_SSL_CACERT_BADFILE) << curl_easy_strerror(code);
    // With no HTTP status (0), this libcurl code maps to the no_ca_bundle reason.
    EXPECT_EQ(FailureReason(code, 0), Reason::no_ca_bundle);
}

TEST(HttpPolicy, EveryRequestSendsTheUserAgentAndStopsARedirectLoop) {
    TempGameFolder game;
    LocalHttpServer server;
    server.Serve("/file.bin", "GAME_VERSION \"1.6.02\"   ");
    // /loop redirects to itself forever, so only the redirect limit ends a request to it.
    server.Handle("/loop", [&server](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.Url("/loop"));
    });
    for (const Requester& r : EveryKindOfRequest()) {
        SCOPED_TRACE(r.what);
        // The count is taken before each requester runs because the server is shared. Each
        // requester must add exactly one GET.
        const int before = server.CountRequests("GET", "/file.bin");
        // Both requests run while stderr is captured, so whatever the failing loop request prints
        // stays out of the test log. GetCapturedStderr then discards it.
        CaptureStderr();
        r.ask(server.Url("/file.bin"));
        const auto sent = server.HeadersOf("GET", "/file.bin");
        ASSERT_EQ(static_cast<int>(sent.size()), before + 1);
        EXPECT_EQ(HeaderValue(sent.back(), "User-Agent"), kUserAgent);

        const int loops = server.CountRequests("GET", "/loop");
        r.ask(server.Url("/loop"));
        GetCapturedStderr();
        // The first GET plus one GET per followed redirect. With a limit of 5, for example, /loop
        // is asked 6 times.
        EXPECT_EQ(server.CountRequests("GET", "/loop") - loops, 1 + static_cast<int>(kMaxRedirects));
    }
}

}  // namespace
