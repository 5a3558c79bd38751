#pragma once
// The one HTTP policy every request of the launcher is made under: the
// resumable downloads and their probes (mods/transfer), the catalogue's and
// the previews' conditional requests (mods/http_cache) and the engine
// version check (engine/version_check). Each of them sets on its handle only
// what its request needs beyond this (its URL is set here too; conditional or
// Range headers, its own header and body callbacks).
//
// The policy:
// - only http and https, for the address and for every redirect it leads to,
//   so no address (from a catalogue or from launcher.ini) can read local
//   files or speak another of libcurl's protocols;
// - redirects followed, at most kMaxRedirects hops;
// - the launcher's user agent;
// - a connect timeout and a stall limit (fewer than low_speed_limit bytes a
//   second for low_speed_time_s seconds ends the request), no signals;
// - an optional bound on the body (an announced length past it fails before
//   a byte is read; a body collected here stops at it);
// - a cancel flag read by the progress callback, at least once a second;
// - TLS with the peer's certificate and host name verified, against the
//   authorities ChooseTrustedAuthorities picks for every request (the
//   launcher runs from a portable bundle on other distributions too, whose CA
//   bundle is not where the libcurl of the build machine looks).
//
// Diagnostic lines of the network code are Russian (UTF-8), one per failure.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

inline constexpr const char* kUserAgent = "Ze-Vadadize/1.0";
inline constexpr long kMaxRedirects = 10;

// The limits of one request. The defaults are the players'; tests shorten
// them (a stall that trips in a second) through the options of the request.
struct HttpLimits {
    long connect_timeout_s = 15;  // CURLOPT_CONNECTTIMEOUT
    long low_speed_limit = 1;     // CURLOPT_LOW_SPEED_LIMIT, bytes per second
    long low_speed_time_s = 60;   // CURLOPT_LOW_SPEED_TIME
    // 0: unbounded. Otherwise an announced length past it fails the request
    // (CURLE_FILESIZE_EXCEEDED) and a body collected into `HttpRequest::body`
    // stops there (CURLE_WRITE_ERROR).
    long long max_body_bytes = 0;
};

// One request under the policy. ApplyHttpPolicy keeps its address in the
// handle: it must stay where it is until the transfer has ended and
// ReleaseHttpPolicy has run.
struct HttpRequest {
    std::string link;
    HttpLimits limits;
    const std::atomic<bool>* cancel = nullptr;  // set: the request ends (CURLE_ABORTED_BY_CALLBACK)
    // Called at every progress call with the bytes announced (0: not known)
    // and received of the current response; non-zero ends the request.
    std::function<int(curl_off_t announced, curl_off_t received)> on_progress;
    // Given: the body is collected here (bounded by limits.max_body_bytes);
    // else the caller sets its own CURLOPT_WRITEFUNCTION.
    std::string* body = nullptr;
};

// Where the certificate authorities that TLS peers are verified against are
// read from (CURLOPT_CAINFO, CURLOPT_CAPATH; empty: not set).
struct TrustedAuthorities {
    std::string file;
    std::string dir;
    // False: no CA bundle was found. `file` then names the built-in place,
    // which does not exist, so an https request fails at once
    // (CURLE_SSL_CACERT_BADFILE, Reason::no_ca_bundle) instead of going out
    // unverified.
    bool found = false;
};

// What the choice is made from.
struct AuthoritySources {
    std::string cert_file_env;  // SSL_CERT_FILE, empty when not set
    std::string cert_dir_env;   // SSL_CERT_DIR, empty when not set
    std::string built_in_file;  // the CA bundle libcurl was built to read (may be empty)
    std::string built_in_dir;   // the CA folder libcurl was built to read (may be empty)
    std::function<bool(const std::string& path)> exists;
};

// The CA bundles of the distributions the launcher is known to run on, in
// the order they are tried: Debian, Ubuntu, Arch and SteamOS; Fedora and
// RHEL (two); openSUSE; Alpine. Then the folder kKnownCaFolder.
inline constexpr const char* kKnownCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
inline constexpr const char* kKnownCaFolder = "/etc/ssl/certs";

// SSL_CERT_FILE and SSL_CERT_DIR when either is set (only what they name);
// else libcurl's built-in bundle when it exists (with its folder, when that
// exists); else the first of kKnownCaBundles that exists; else libcurl's
// built-in folder or kKnownCaFolder, the first that exists; else nothing
// found.
TrustedAuthorities ChooseTrustedAuthorities(const AuthoritySources& sources);

// The sources of this process: its environment, its libcurl, its file system.
AuthoritySources AuthoritySourcesOfThisProcess();

// A new easy handle (libcurl initialised once per process); nullptr on failure.
CURL* NewTransfer();

// True for an http:// or https:// link (scheme in any letter case).
bool IsWebLink(const std::string& link);

// Sets the policy and the request's URL on `curl`. False, with nothing set,
// for a link that is not http or https: no request may then be made.
bool ApplyHttpPolicy(CURL* curl, const HttpRequest& request);

// Unhooks every callback that points into the request (and the caller's
// header and write callbacks), so a handle reused for another request never
// calls into a frame that is gone.
void ReleaseHttpPolicy(CURL* curl);

// The response code of the last response.
long ResponseCode(CURL* curl);

// `code`, or CURLE_PARTIAL_FILE when the request went through but its body
// is shorter than the length it announced (a server that ends a body early
// without closing the connection). `received` of the caller's own count,
// or -1 for libcurl's.
CURLcode WholeBody(CURL* curl, CURLcode code, long long received = -1);

// A header line: true for the status line that starts each response of a
// redirect chain (what an earlier response said is then forgotten).
bool IsStatusLine(const std::string& line);

// True, with the trimmed value, when `line` is header `name` (any letter case).
bool HeaderIs(const std::string& line, const char* name, std::string& value);

// A Content-Range value, "bytes 100-199/200".
struct ContentRange {
    long long start = -1, end = -1, total = -1;  // total -1: "*", unknown
};

// The range a Content-Range value names; start -1 when the value has another form.
ContentRange ParseContentRange(const std::string& value);

// Writes one diagnostic line (a line feed added) and flushes the stream.
void DiagnosticLine(std::FILE* stream, const std::string& text);
