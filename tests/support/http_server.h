#pragma once
// A small HTTP server for tests, on 127.0.0.1 with an ephemeral port. Files
// are served from memory; any path can instead get a handler of its own.
// Every request is logged (method and path) so tests can count probes.
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A file host that honours Range with If-Range, as resuming clients meet it:
// a request whose If-Range matches `etag` gets 206 from the asked offset,
// any other (no Range, or a stale validator) a 200 with the whole body.
// Misbehaviour for tests: slow pacing, and dropped connections.
struct ResumableFile {
    std::string body;
    std::string etag = "\"v1\"";
    size_t chunk = 64 * 1024;  // bytes per write
    std::atomic<int> pause_ms{0};  // pause after every chunk (a throttled host); tests change it mid-run
    int drops = 0;             // this many GET responses are cut off...
    size_t drop_after = 0;     // ...after this many bytes of their body
    std::atomic<int> dropped{0};
};

// A file served in any byte range ("bytes=a-b", "bytes=a-") under a strong
// ETag, honouring If-Range, as a host that serves ranges does.
struct RangedFile {
    std::string body;
    std::string etag = "\"r1\"";
    bool accept_ranges = true;  // false: Range is ignored and not announced
    bool ignore_ranges = false;  // Range announced, but always answered with the whole file
    std::atomic<int> pause_ms{0};  // after every 256 KiB of a body
    // Each connection's body is paced to this many bytes a second (0: not),
    // as hosts that cap every connection do.
    long long bytes_per_second = 0;
    std::atomic<int> cut_once_after{-1};  // one range answer is cut off after this many bytes
};

// The value of header `name` (any letter case), empty when absent.
inline std::string HeaderValue(const httplib::Headers& headers, const std::string& name) {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (path starts with '/').
    std::string Url(const std::string& path) const;

    // Serves `body` with status 200 for GET and HEAD of `path` (206 and the
    // asked bytes for a Range).
    void Serve(const std::string& path, std::string body);
    void Remove(const std::string& path);
    // Replaces the handling of `path` (GET and HEAD).
    void Handle(const std::string& path, httplib::Server::Handler handler);

    // Serves `file` for GET and HEAD of `path` (see ResumableFile).
    void ServeResumable(const std::string& path, std::shared_ptr<ResumableFile> file);

    // Serves `file` for GET and HEAD of `path` (see RangedFile).
    void ServeRanged(const std::string& path, std::shared_ptr<RangedFile> file);

    // The headers of every request for `path` with `method`, in order.
    std::vector<httplib::Headers> HeadersOf(const std::string& method, const std::string& path) const;

    // Requests seen so far, as "METHOD path".
    std::vector<std::string> Requests() const;
    int CountRequests(const std::string& method, const std::string& path) const;

    // Set while the server shuts down; long-running handlers poll it.
    const std::atomic<bool>& stopping() const { return stopping_; }

private:
    static constexpr const char* kWarmUpPath = "/.warm-up";
    void WarmUp();
    void Dispatch(const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, httplib::Server::Handler> handlers_;
    std::vector<std::string> requests_;
    std::vector<httplib::Headers> headers_;  // of requests_, same order
};

// Serves a new version of the file at `path` as a new object: answers of the
// old one still on their way (or just finished, which the test's thread
// cannot know) keep reading the old bytes, never ones changed under them.
std::shared_ptr<ResumableFile> NewVersion(LocalHttpServer& server, const std::string& path, std::string body,
                                          std::string etag);
