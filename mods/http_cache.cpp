#include "mods/http_cache.h"

#include "mods/http_policy.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace DownloadManager {

// [SECTION] Index file

namespace {

// A tab or a line end inside a field would break the line format; such a
// value is simply not kept (the file is then fetched whole next time).
bool FitsOnALine(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(ToFsPath(path), std::ios::binary);
    if (!in) return std::string();
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The size of the regular file at `path`; -1 when there is none.
long long RegularFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(ToFsPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

// Beside and renamed over, so a reader never sees half a file, but without
// the flush to the disk that a durable write waits for.
bool WriteBeside(const std::string& path, const std::string& bytes) {
    const std::string target = ToFsPath(path);
    // mkstemp wants the X's last; FitFileName keeps them there.
    std::string temp = WithNameSuffix(target, ".XXXXXX");
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool mode_set = ::fchmod(fd, 0644) == 0;
    const bool closed = ::close(fd) == 0;
    const bool ok = mode_set && closed && done == bytes.size();
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

ValidatorIndex ValidatorIndex::Parse(const std::string& text) {
    ValidatorIndex index;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t t1 = line.find('\t');
        const size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
        if (t2 == std::string::npos || t1 == 0) continue;
        Validators v{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
        if (!v.last_modified.empty() && v.last_modified.back() == '\r') v.last_modified.pop_back();
        if (const size_t t3 = v.last_modified.find('\t'); t3 != std::string::npos) {
            const std::string size = v.last_modified.substr(t3 + 1);
            v.last_modified.erase(t3);
            if (!size.empty() && size.size() < 19 && size.find_first_not_of("0123456789") == std::string::npos)
                v.size = std::stoll(size);
        }
        if (!FitsOnALine(v.last_modified)) continue;
        index.loaded_[line.substr(0, t1)] = std::move(v);
    }
    return index;
}

void ValidatorIndex::Load(const std::string& path) { *this = Parse(ReadWholeFile(path)); }

std::string ValidatorIndex::Serialise() const {
    std::string out;
    for (const auto& [name, v] : kept_)
        out += name + "\t" + v.etag + "\t" + v.last_modified + "\t" + (v.size >= 0 ? std::to_string(v.size) : "") + "\n";
    return out;
}

bool ValidatorIndex::Save(const std::string& path) const {
    const ReplaceResult result = ReplaceFileContents(path, Serialise());
    if (!result.ok) DiagnosticLine(stderr, "Ошибка записи " + path + ": " + result.error);
    return result.ok;
}

const ValidatorIndex::Validators* ValidatorIndex::Find(const std::string& name) const {
    if (auto it = kept_.find(name); it != kept_.end()) return &it->second;
    if (auto it = loaded_.find(name); it != loaded_.end()) return &it->second;
    return nullptr;
}

void ValidatorIndex::Set(const std::string& name, Validators validators) {
    if (name.empty() || !FitsOnALine(name) || !FitsOnALine(validators.etag) || !FitsOnALine(validators.last_modified)) {
        Erase(name);
        return;
    }
    kept_[name] = std::move(validators);
}

void ValidatorIndex::Erase(const std::string& name) {
    loaded_.erase(name);
    kept_.erase(name);
}

// [SECTION] Fetching

namespace {

struct Transfer {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    size_t request = 0;
    bool conditional = false;
    HttpRequest http;  // the policy's view of the request, read by its callbacks
    std::string body;
    std::string etag;
    std::string last_modified;

    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string line(data, size * count);
    // Each response of a redirect chain starts with its status line; only the
    // last response's validators belong to the file.
    if (IsStatusLine(line)) {
        t->etag.clear();
        t->last_modified.clear();
    }
    std::string value;
    if (HeaderIs(line, "ETag", value)) t->etag = value;
    if (HeaderIs(line, "Last-Modified", value)) t->last_modified = value;
    return size * count;
}

// False when the request may not be made.
bool Prepare(Transfer& t, const CachedRequest& request, const ValidatorIndex& index, const HttpLimits& limits) {
    curl_easy_reset(t.curl);
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = nullptr;
    t.body.clear();
    t.etag.clear();
    t.last_modified.clear();
    t.conditional = false;
    // Validators without the copy they describe would turn a 304 into a
    // missing file.
    const ValidatorIndex::Validators* v = index.Find(request.index_key);
    const long long size = RegularFileSize(request.local_path);
    if (v && size >= 0 && (v->size < 0 || v->size == size)) {
        if (!v->etag.empty()) t.headers = curl_slist_append(t.headers, ("If-None-Match: " + v->etag).c_str());
        if (!v->last_modified.empty())
            t.headers = curl_slist_append(t.headers, ("If-Modified-Since: " + v->last_modified).c_str());
        t.conditional = t.headers != nullptr;
    }
    t.http = HttpRequest{};
    t.http.link = request.link;
    t.http.limits = limits;
    t.http.body = &t.body;
    // A link that is not http or https gets no request.
    if (!ApplyHttpPolicy(t.curl, t.http)) return false;
    CURL* c = t.curl;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    if (t.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
    return true;
}

void Forget(const CachedRequest& request, ValidatorIndex& index) {
    index.Erase(request.index_key);
    std::remove(ToFsPath(request.local_path).c_str());
}

FetchOutcome Finish(Transfer& t, CURLcode code, const CachedRequest& request, ValidatorIndex& index,
                    FetchStats* stats) {
    const long status = ResponseCode(t.curl);
    if (stats) {
        curl_off_t body = 0;
        long header = 0;
        curl_easy_getinfo(t.curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
        curl_easy_getinfo(t.curl, CURLINFO_HEADER_SIZE, &header);
        stats->bytes += body + header;
    }
    // A server that ends the body early without closing the connection.
    if (status == 200) code = WholeBody(t.curl, code, static_cast<long long>(t.body.size()));
    if (code == CURLE_OK && status == 304 && t.conditional) {
        // The validators carry over to the next run; a 304 may bring fresher ones.
        ValidatorIndex::Validators kept = *index.Find(request.index_key);
        if (!t.etag.empty()) kept.etag = t.etag;
        if (!t.last_modified.empty()) kept.last_modified = t.last_modified;
        index.Set(request.index_key, std::move(kept));
        return FetchOutcome::kNotModified;
    }
    if (code == CURLE_OK && status == 200) {
        const bool written =
            request.durable ? ReplaceFileContents(request.local_path, t.body).ok : WriteBeside(request.local_path, t.body);
        if (!written) {
            DiagnosticLine(stderr, "Ошибка открытия файла для записи");
            Forget(request, index);
            return FetchOutcome::kFailed;
        }
        index.Set(request.index_key, {t.etag, t.last_modified, static_cast<long long>(t.body.size())});
        return FetchOutcome::kFetched;
    }
    if (status != 200)
        DiagnosticLine(stderr, "Ошибка HTTP: " + std::to_string(status));
    else
        DiagnosticLine(stderr, "Ошибка CURL: " + std::string(curl_easy_strerror(code)));
    Forget(request, index);
    return FetchOutcome::kFailed;
}

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// One FetchCached call: its requests spread over a few transfer slots on one
// multi handle, each answer reported as it comes.
class CachedFetch {
public:
    CachedFetch(const std::vector<CachedRequest>& requests, ValidatorIndex& index,
                const std::function<void(size_t, FetchOutcome)>& on_done, FetchStats* stats, const HttpLimits& limits)
        : requests_(requests), index_(index), on_done_(on_done), stats_(stats), limits_(limits) {}

    // The multi handle and up to `parallel` slots; false when libcurl
    // cannot be started.
    bool Open(int parallel) {
        // NewTransfer also runs curl_global_init once for the process.
        CURL* first = NewTransfer();
        multi_.reset(first ? curl_multi_init() : nullptr);
        if (!multi_) {
            if (first) curl_easy_cleanup(first);
            DiagnosticLine(stderr, "Ошибка инициализации CURL");
            return false;
        }
        // The multi handle's connection cache keeps one connection per transfer
        // slot open, so every request after the first few skips the handshake.
        const size_t slots = static_cast<size_t>(std::clamp(parallel, 1, 64));
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(slots));
        for (size_t i = 0; i < std::min(slots, requests_.size()); ++i) {
            auto t = std::make_unique<Transfer>();
            t->curl = i == 0 ? first : curl_easy_init();
            if (i == 0) first = nullptr;
            if (t->curl) idle_.push_back(std::move(t));
        }
        if (first) curl_easy_cleanup(first);
        return true;
    }

    // Until every request is answered or `cancel` is set.
    void Run(const std::atomic<bool>* cancel) {
        auto cancelled = [&] { return cancel && cancel->load(); };
        while ((next_ < requests_.size() || !busy_.empty()) && !cancelled()) {
            StartWaiting();
            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            CollectAnswers();
            // A slot that just came free takes the next request at once; the
            // wait is only for answers.
            const bool can_start = next_ < requests_.size() && !idle_.empty();
            if (!busy_.empty() && !can_start) curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
        }
    }

    // What was not answered (a cancel, no libcurl) is reported failed.
    void FailTheRest() {
        for (auto& t : busy_) {
            curl_multi_remove_handle(multi_.get(), t->curl);
            Report(t->request, FetchOutcome::kFailed);
        }
        busy_.clear();
        for (; next_ < requests_.size(); ++next_) Report(next_, FetchOutcome::kFailed);
    }

    ~CachedFetch() {
        for (auto& t : busy_) curl_multi_remove_handle(multi_.get(), t->curl);
        busy_.clear();
        idle_.clear();
    }
    CachedFetch(const CachedFetch&) = delete;
    CachedFetch& operator=(const CachedFetch&) = delete;

private:
    void Report(size_t i, FetchOutcome outcome) {
        if (stats_) {
            ++stats_->requests;
            if (outcome == FetchOutcome::kFetched) ++stats_->fetched;
            if (outcome == FetchOutcome::kNotModified) ++stats_->not_modified;
            if (outcome == FetchOutcome::kFailed) ++stats_->failed;
        }
        if (on_done_) on_done_(i, outcome);
    }

    // Every idle slot takes the next request.
    void StartWaiting() {
        while (next_ < requests_.size() && !idle_.empty()) {
            std::unique_ptr<Transfer> t = std::move(idle_.back());
            idle_.pop_back();
            t->request = next_;
            const bool prepared = Prepare(*t, requests_[next_], index_, limits_);
            ++next_;
            if (!prepared) {
                // Refused before any request, and failed like one.
                DiagnosticLine(stderr, "Ошибка CURL: " + std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
                Forget(requests_[t->request], index_);
                Report(t->request, FetchOutcome::kFailed);
                idle_.push_back(std::move(t));
                continue;
            }
            if (curl_multi_add_handle(multi_.get(), t->curl) != CURLM_OK) {
                Report(t->request, FetchOutcome::kFailed);
                idle_.push_back(std::move(t));
                continue;
            }
            busy_.push_back(std::move(t));
        }
    }

    // The transfers that ended: reported, their slots idle again.
    void CollectAnswers() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* done = msg->easy_handle;
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi_.get(), done);
            auto it = std::find_if(busy_.begin(), busy_.end(), [&](const auto& t) { return t->curl == done; });
            if (it == busy_.end()) continue;
            std::unique_ptr<Transfer> t = std::move(*it);
            busy_.erase(it);
            const FetchOutcome outcome = Finish(*t, code, requests_[t->request], index_, stats_);
            Report(t->request, outcome);
            t->body = std::string();  // a slot never holds more than one body
            idle_.push_back(std::move(t));
        }
    }

    const std::vector<CachedRequest>& requests_;
    ValidatorIndex& index_;
    const std::function<void(size_t, FetchOutcome)>& on_done_;
    FetchStats* stats_;
    const HttpLimits& limits_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::vector<std::unique_ptr<Transfer>> idle_, busy_;
    size_t next_ = 0;
};

}  // namespace

void FetchCached(const std::vector<CachedRequest>& requests, ValidatorIndex& index, int parallel,
                 const std::function<void(size_t, FetchOutcome)>& on_done, FetchStats* stats,
                 const std::atomic<bool>* cancel, const HttpLimits& limits) {
    if (requests.empty()) return;
    CachedFetch fetch(requests, index, on_done, stats, limits);
    if (fetch.Open(parallel)) fetch.Run(cancel);
    fetch.FailTheRest();
}

}  // namespace DownloadManager
