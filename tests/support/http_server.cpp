#include "support/http_server.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>

LocalHttpServer::LocalHttpServer() {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
    server_.Get(".*", dispatch);
    server_.set_keep_alive_max_count(100);
    // As real servers do on kept-alive connections: without it the header and
    // body writes of one answer wait for the client's delayed ACK (40 ms).
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works on a running server, so wait until the accept loop is up
    // (connections made meanwhile queue on the bound socket).
    while (!server_.is_running()) std::this_thread::yield();
    WarmUp();
}

// cpp-httplib keeps function-local statics on its request path (the set of
// method names, the Range parser's regexes), made by the first request that
// needs them. Debian's library is not built for ThreadSanitizer, which cannot
// see their guards: two server threads meeting them first at the same time
// read as a race. One request carrying a Range, answered before any test
// asks anything, makes them; its answer through the socket orders that before
// every later request.
void LocalHttpServer::WarmUp() {
    httplib::Client client("127.0.0.1", port_);
    const auto answer = client.Get(kWarmUpPath, httplib::Headers{{"Range", "bytes=0-"}});
    if (!answer || answer->status != 204) throw std::runtime_error("the test server does not answer");
}

LocalHttpServer::~LocalHttpServer() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpServer::Serve(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.erase(path);
    files_[path] = std::move(body);
}

void LocalHttpServer::Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.erase(path);
    files_.erase(path);
}

void LocalHttpServer::Handle(const std::string& path, httplib::Server::Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(path);
    handlers_[path] = std::move(handler);
}

std::vector<std::string> LocalHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int LocalHttpServer::CountRequests(const std::string& method, const std::string& path) const {
    const std::string wanted = method + " " + path;
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), wanted));
}

void LocalHttpServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
    if (req.path == kWarmUpPath) {
        res.status = 204;
        return;
    }
    httplib::Server::Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req.method + " " + req.path);
        headers_.push_back(req.headers);
        if (auto h = handlers_.find(req.path); h != handlers_.end()) {
            handler = h->second;
        } else if (auto f = files_.find(req.path); f != files_.end()) {
            // Status left to httplib, as a static host answers: 200, or 206
            // with the asked bytes and a Content-Range to a Range request.
            res.set_content(f->second, "application/octet-stream");
            return;
        } else {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
    }
    handler(req, res);
}

std::vector<httplib::Headers> LocalHttpServer::HeadersOf(const std::string& method, const std::string& path) const {
    const std::string wanted = method + " " + path;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<httplib::Headers> found;
    for (size_t i = 0; i < requests_.size(); ++i)
        if (requests_[i] == wanted) found.push_back(headers_[i]);
    return found;
}

void LocalHttpServer::ServeResumable(const std::string& path, std::shared_ptr<ResumableFile> file) {
    Handle(path, [this, file](const httplib::Request& req, httplib::Response& res) {
        size_t offset = 0;
        const std::string range = req.get_header_value("Range");
        const bool validator_ok = req.get_header_value("If-Range") == file->etag;
        if (range.rfind("bytes=", 0) == 0 && validator_ok) offset = std::stoul(range.substr(6));
        // httplib would slice the body by Range itself, ignoring If-Range;
        // this host answers the Range on its own terms.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (offset > file->body.size()) {
            res.status = 416;
            return;
        }
        res.set_header("ETag", file->etag);
        if (req.get_header_value("If-None-Match") == file->etag) {
            res.status = 304;
            // As some hosts do: the length of the file the answer leaves out.
            res.set_header("Content-Length", std::to_string(file->body.size()));
            return;
        }
        if (offset > 0) {
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                std::to_string(file->body.size() - 1) + "/" +
                                                std::to_string(file->body.size()));
        } else {
            res.status = 200;
        }
        const bool drop = req.method == "GET" && file->dropped.fetch_add(1) < file->drops;
        const size_t length = file->body.size() - offset;
        res.set_content_provider(length, "application/zip",
                                 [this, file, offset, drop](size_t sent, size_t, httplib::DataSink& sink) {
            if (drop && sent >= file->drop_after) return false;  // the connection goes away
            size_t n = std::min(file->chunk, file->body.size() - offset - sent);
            if (drop) n = std::min(n, file->drop_after - sent);
            if (!sink.write(file->body.data() + offset + sent, n)) return false;
            for (int waited = 0; waited < file->pause_ms && !stopping_; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !stopping_.load();
        });
    });
}

void LocalHttpServer::ServeRanged(const std::string& path, std::shared_ptr<RangedFile> file) {
    Handle(path, [this, file](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // this host answers Range itself
        const long long size = static_cast<long long>(file->body.size());
        long long first = 0, last = size - 1;
        const std::string range = req.get_header_value("Range");
        const std::string if_range = req.get_header_value("If-Range");
        std::smatch m;
        static const std::regex kRange("bytes=(\\d+)-(\\d*)");
        const bool ranged = file->accept_ranges && !file->ignore_ranges && std::regex_match(range, m, kRange) &&
                            (if_range.empty() || if_range == file->etag);
        if (ranged) {
            first = std::stoll(m[1]);
            if (m[2].length()) last = std::min(last, std::stoll(m[2]));
            if (first > last) {
                res.status = 416;
                return;
            }
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(size));
        } else {
            res.status = 200;
        }
        res.set_header("ETag", file->etag);
        if (file->accept_ranges) res.set_header("Accept-Ranges", "bytes");
        const long long cut_at = ranged && file->cut_once_after.load() >= 0 ? file->cut_once_after.exchange(-1) : -1;
        const auto began = std::chrono::steady_clock::now();
        res.set_content_provider(static_cast<size_t>(last - first + 1), "application/octet-stream",
                                 [this, file, first, last, cut_at, began](size_t sent, size_t, httplib::DataSink& sink) {
            if (cut_at >= 0 && static_cast<long long>(sent) >= cut_at) return false;
            const size_t n = std::min<size_t>(256 * 1024, static_cast<size_t>(last - first + 1) - sent);
            if (file->bytes_per_second > 0) {
                // Paced: this connection's bytes so far never run ahead of its rate.
                const auto due = began + std::chrono::microseconds(static_cast<long long>(
                                             static_cast<double>(sent) * 1e6 / static_cast<double>(file->bytes_per_second)));
                while (std::chrono::steady_clock::now() < due && !stopping_)
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            }
            if (!sink.write(file->body.data() + first + sent, n)) return false;
            for (int waited = 0; waited < file->pause_ms && !stopping_; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return !stopping_.load();
        });
    });
}

std::shared_ptr<ResumableFile> NewVersion(LocalHttpServer& server, const std::string& path, std::string body,
                                          std::string etag) {
    auto file = std::make_shared<ResumableFile>();
    file->body = std::move(body);
    file->etag = std::move(etag);
    server.ServeResumable(path, file);
    return file;
}
