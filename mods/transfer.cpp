#include "mods/transfer.h"

#include "platform/disk_space.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

namespace {

std::mutex limits_mutex;
TransferLimits limits;
std::atomic<long long> free_space_for_testing{-1};

size_t WriteBlock(char* data, size_t size, size_t count, void* user) {
    // A short write makes libcurl abort with CURLE_WRITE_ERROR, so a full disk
    // never passes for a finished download.
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

int PublishProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    const auto* counters = static_cast<const TransferCounters*>(user);
    if (counters->received) counters->received->store(dlnow, std::memory_order_relaxed);
    if (counters->announced) counters->announced->store(dltotal, std::memory_order_relaxed);
    return 0;
}

long ResponseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void SetLimits(CURL* curl) {
    const TransferLimits l = CurrentTransferLimits();
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, l.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, l.low_speed_limit);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, l.low_speed_time_s);
    // Several downloads run on worker threads; timeouts must not use signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A catalogue link (or a redirect it leads to) must not read local files
    // or speak any of the other protocols libcurl knows.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
}

}  // namespace

TransferLimits CurrentTransferLimits() {
    std::lock_guard<std::mutex> lock(limits_mutex);
    return limits;
}

void SetTransferLimitsForTesting(const TransferLimits& l) {
    std::lock_guard<std::mutex> lock(limits_mutex);
    limits = l;
}

void ResetTransferForTesting() {
    SetTransferLimitsForTesting(TransferLimits{});
    free_space_for_testing = -1;
}

void SetFreeSpaceForTesting(long long bytes) { free_space_for_testing = bytes; }

std::optional<long long> UsableDownloadBytes(const std::string& path) {
    if (const long long forced = free_space_for_testing.load(); forced >= 0) return forced;
    const std::optional<DiskSpace> space = DiskSpaceOf(path);
    if (!space) return std::nullopt;
    const uint64_t usable = UsableBytes(*space, DiskReserve(space->total));
    return usable > static_cast<uint64_t>(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                                  : static_cast<long long>(usable);
}

CURL* NewTransfer() {
    // curl_global_init is not safe to race with other threads; do it once.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return nullptr;
    return curl_easy_init();
}

TransferResult PerformFileTransfer(CURL* curl, const std::string& link, std::FILE* file,
                                   const TransferCounters& counters) {
    if (counters.received) counters.received->store(0);
    if (counters.announced) counters.announced->store(0);
    if (!IsWebLink(link)) return {CURLE_UNSUPPORTED_PROTOCOL, 0};
    curl_easy_setopt(curl, CURLOPT_URL, link.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    SetLimits(curl);
    // The callback reads this copy; it is unhooked again before returning, so
    // a handle reused for the next volume never sees a dead frame.
    TransferCounters local = counters;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &PublishProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &local);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    TransferResult result;
    result.code = curl_easy_perform(curl);
    result.status = ResponseCode(curl);
    // A reused handle must not call back into this frame's counters later.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

    if (result.code == CURLE_OK) {
        // libcurl reports a connection closed early as CURLE_PARTIAL_FILE;
        // this also catches a server that ends the body early without closing.
        curl_off_t announced = -1, received = 0;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        if (announced >= 0 && received < announced) result.code = CURLE_PARTIAL_FILE;
    }
    if (counters.received) {
        curl_off_t received = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        counters.received->store(received);
    }
    return result;
}

TransferResult TransferToFile(CURL* curl, const std::string& link, std::FILE* file, const TransferCounters& counters) {
    TransferResult result = PerformFileTransfer(curl, link, file, counters);
    const bool flushed = std::fclose(file) == 0;
    if (!flushed && result.code == CURLE_OK) result.code = CURLE_WRITE_ERROR;
    return result;
}

bool IsWebLink(const std::string& link) {
    auto starts = [&](const char* scheme) {
        const size_t n = std::strlen(scheme);
        return link.size() > n && strncasecmp(link.c_str(), scheme, n) == 0;
    };
    return starts("http://") || starts("https://");
}

std::string FailureReason(CURLcode code, long status) {
    switch (code) {
    case CURLE_OK:
        return "HTTP " + std::to_string(status);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "only http and https links are allowed";
    case CURLE_TOO_MANY_REDIRECTS:
        return "redirect loop";
    case CURLE_OPERATION_TIMEDOUT:
        return "connection timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "server not found";
    case CURLE_COULDNT_CONNECT:
        return "cannot connect to the server";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return "connection lost";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return "secure connection failed";
    case CURLE_WRITE_ERROR:
        return "cannot write the file";
    case CURLE_ABORTED_BY_CALLBACK:
        return "cancelled";
    case CURLE_URL_MALFORMAT:
        return "bad link";
    default:
        return curl_easy_strerror(code);
    }
}

bool IsTransientFailure(CURLcode code, long status) {
    switch (code) {
    case CURLE_OK:
        return status >= 500 && status <= 599;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

std::string ResumeInfoPath(const std::string& path) { return WithNameSuffix(path, ".resume"); }

void ForgetDownload(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(ToFsPath(path), ec);
    std::filesystem::remove(ToFsPath(ResumeInfoPath(path)), ec);
}

namespace {

// What is kept beside a partial download: the validator line, and "complete"
// once every byte arrived.
struct ResumeInfo {
    std::string validator;
    bool complete = false;
};

ResumeInfo ReadResumeInfo(const std::string& path) {
    ResumeInfo info;
    std::ifstream in(ToFsPath(ResumeInfoPath(path)), std::ios::binary);
    std::getline(in, info.validator);
    std::string line;
    info.complete = std::getline(in, line) && line == "complete";
    return info;
}

bool WriteResumeInfo(const std::string& path, const ResumeInfo& info) {
    return ReplaceFileContents(ToFsPath(ResumeInfoPath(path)),
                               info.validator + "\n" + (info.complete ? "complete\n" : "")).ok;
}

std::string Trim(std::string text) {
    const size_t b = text.find_first_not_of(" \t\r\n");
    const size_t e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

bool HeaderIs(const std::string& line, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':') return false;
    value = Trim(line.substr(n + 1));
    return true;
}

// State of one resumable run, shared by libcurl's callbacks on the worker.
struct Run {
    const DownloadRequest* request = nullptr;
    CURL* curl = nullptr;
    int fd = -1;
    long long offset = 0;       // bytes kept from before, asked for with Range
    std::string sent_validator; // what If-Range (or If-None-Match) carried
    bool started = false;       // the first body block of the final response arrived
    bool discard = false;       // the final response is not a file body (an error page)
    bool checking_head = false; // the first bytes must be a zip signature; held in `head` until they are
    std::string head;
    bool not_zip = false;       // the body began with something else
    // A body without a length is watched as it arrives: what may still be
    // written before the disk's reserve, asked again every few megabytes.
    bool unbounded = false;
    long long room = 0;
    long long since_asked = 0;
    long status = 0;
    std::string etag, last_modified, content_range;
    std::string reason;         // set when a callback stops the transfer
    bool transient = false;
    // Smoothed speed.
    std::chrono::steady_clock::time_point last_sample{};
    long long last_bytes = 0;
    double speed = 0;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Run& run = *static_cast<Run*>(user);
    const std::string line(data, size * count);
    std::string value;
    if (line.rfind("HTTP/", 0) == 0) {
        // Each response of a redirect chain starts afresh.
        run.etag.clear();
        run.last_modified.clear();
        run.content_range.clear();
    } else if (HeaderIs(line, "ETag", value)) {
        run.etag = value;
    } else if (HeaderIs(line, "Last-Modified", value)) {
        run.last_modified = value;
    } else if (HeaderIs(line, "Content-Range", value)) {
        run.content_range = value;
    }
    return size * count;
}

struct ContentRange {
    long long start = -1, end = -1, total = -1;  // total -1: "*", unknown
};

// "bytes 100-199/200"; start -1 when the value has another form.
ContentRange ParseContentRange(const std::string& value) {
    ContentRange range;
    if (value.rfind("bytes ", 0) != 0) return range;
    const char* p = value.c_str() + 6;
    char* end = nullptr;
    errno = 0;
    const long long start = std::strtoll(p, &end, 10);
    if (end == p || *end != '-' || errno) return range;
    p = end + 1;
    const long long last = std::strtoll(p, &end, 10);
    if (end == p || *end != '/' || errno || start < 0 || last < start) return range;
    p = end + 1;
    long long total = -1;
    if (std::strcmp(p, "*") != 0) {
        total = std::strtoll(p, &end, 10);
        if (end == p || *end != '\0' || errno || total <= last) return range;
    }
    range.start = start;
    range.end = last;
    range.total = total;
    return range;
}

// A kept validator is a strong ETag (quoted) or a Last-Modified date.
bool IsEntityTag(const std::string& validator) { return !validator.empty() && validator[0] == '"'; }

// The validator a response names, read the way it was kept: an ETag is
// compared with the ETag, a date with Last-Modified. Empty when the response
// names none of that kind.
std::string ResponseValidatorLike(const Run& run, const std::string& kept) {
    return IsEntityTag(kept) ? run.etag : run.last_modified;
}

// The first body block: decides between appending, starting again and
// refusing, before a byte is written.
bool BeginBody(Run& run) {
    run.started = true;
    curl_easy_getinfo(run.curl, CURLINFO_RESPONSE_CODE, &run.status);
    if (run.status != 200 && run.status != 206) {
        run.discard = true;  // an error page is no part of the archive
        return true;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(run.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (run.status == 206) {
        // Only the rest of the same file may be appended: it starts where the
        // kept bytes end, runs to the file's end, and carries the validator
        // the kept bytes came with (a host that ignores If-Range but honours
        // Range would otherwise splice two versions together).
        const ContentRange range = ParseContentRange(run.content_range);
        const std::string named = ResponseValidatorLike(run, run.sent_validator);
        const bool same_file = named.empty() || named == run.sent_validator;
        const bool to_the_end = range.total < 0 || range.end + 1 == range.total;
        const bool length_agrees = length < 0 || length == range.end - range.start + 1;
        if (run.offset == 0 || range.start != run.offset || !to_the_end || !length_agrees || !same_file) {
            run.reason = "server resumed at the wrong place";
            run.transient = true;
            ResumeInfo none;
            WriteResumeInfo(run.request->path, none);  // the next try starts from 0
            return false;
        }
    } else {
        // 200: the whole file comes again (it changed, or Range was not honoured).
        run.offset = 0;
        if (ftruncate(run.fd, 0) != 0) {
            run.reason = "cannot write the file";
            return false;
        }
    }
    if (lseek(run.fd, run.offset, SEEK_SET) < 0) {
        run.reason = "cannot write the file";
        return false;
    }
    // The file and the later files of its set must fit, the reserve kept.
    const std::optional<long long> usable = UsableDownloadBytes(run.request->path);
    if (usable && length > 0 && SaturatedSum({length, run.request->later_bytes}) > *usable) {
        run.reason = "not enough disk space";
        return false;
    }
    run.unbounded = length <= 0 && usable.has_value();
    run.room = usable.value_or(0);
    // Only a body from byte 0 shows the file's signature.
    run.checking_head = run.request->expect_zip && run.offset == 0;
    // The validator reaches the disk before the first byte does, so a run
    // killed at any point can be resumed.
    ResumeInfo info;
    info.validator = !run.etag.empty() && run.etag.rfind("W/", 0) != 0 ? run.etag : run.last_modified;
    if (!WriteResumeInfo(run.request->path, info)) {
        run.reason = "cannot write the file";
        return false;
    }
    return true;
}

bool IsZipSignature(const std::string& head) {
    // A local file header, or the end record that is all of an empty zip.
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// Every few megabytes of a body without a length, the disk is asked again.
constexpr long long kAskDiskEvery = 4 << 20;

bool WriteAll(Run& run, const char* data, size_t size) {
    if (run.unbounded) {
        const long long n = static_cast<long long>(size);
        if (run.since_asked + n > kAskDiskEvery && free_space_for_testing.load() < 0) {
            run.room = UsableDownloadBytes(run.request->path).value_or(run.room);
            run.since_asked = 0;
        }
        // Never into the reserve: a host that sends without end stops here.
        if (n > run.room) {
            run.reason = "disk full";
            return false;
        }
        run.room -= n;
        run.since_asked += n;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(run.fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            run.reason = errno == ENOSPC || errno == EDQUOT ? "disk full" : "cannot write the file";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Run& run = *static_cast<Run*>(user);
    const size_t total = size * count;
    if (!run.started && !BeginBody(run)) return 0;
    if (run.discard) return total;
    size_t used = 0;
    if (run.checking_head) {
        // The signature may come split over several blocks; nothing is
        // written before it is whole.
        used = std::min(total, 4 - run.head.size());
        run.head.append(data, used);
        if (run.head.size() < 4) return total;
        run.checking_head = false;
        if (!IsZipSignature(run.head)) {
            // An error page sent as the file: stopped here rather than
            // fetched whole to be thrown away.
            run.not_zip = true;
            run.reason = "not a zip archive";
            return 0;
        }
        if (!WriteAll(run, run.head.data(), run.head.size())) return 0;
    }
    return WriteAll(run, data + used, total - used) ? total : 0;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    Run& run = *static_cast<Run*>(user);
    const DownloadRequest& req = *run.request;
    if (req.cancel && req.cancel->load(std::memory_order_relaxed)) return 1;
    const long long kept = run.offset;
    if (req.counters.received)
        req.counters.received->store(SaturatedSum({req.base, kept, dlnow}), std::memory_order_relaxed);
    if (req.counters.announced)
        req.counters.announced->store(dltotal > 0 ? SaturatedSum({req.base, kept, dltotal, req.later_bytes}) : 0,
                                      std::memory_order_relaxed);
    if (req.bytes_per_second) {
        const auto now = std::chrono::steady_clock::now();
        if (run.last_sample == std::chrono::steady_clock::time_point{}) {
            run.last_sample = now;
            run.last_bytes = dlnow;
        } else if (now - run.last_sample >= std::chrono::milliseconds(250)) {
            const double seconds = std::chrono::duration<double>(now - run.last_sample).count();
            const double rate = static_cast<double>(dlnow - run.last_bytes) / seconds;
            // An average over about two seconds: steady enough to read, quick
            // enough to follow a change of pace.
            run.speed = run.speed == 0 ? rate : run.speed + 0.3 * (rate - run.speed);
            run.last_sample = now;
            run.last_bytes = dlnow;
            req.bytes_per_second->store(static_cast<long long>(run.speed), std::memory_order_relaxed);
        }
    }
    return 0;
}

}  // namespace

long long SaturatedSum(std::initializer_list<long long> parts) {
    long long sum = 0;
    for (const long long part : parts) {
        if (part > 0 && __builtin_add_overflow(sum, part, &sum)) return std::numeric_limits<long long>::max();
    }
    return sum;
}

DownloadResult DownloadResumable(CURL* curl, const DownloadRequest& request) {
    DownloadResult result;
    if (!IsWebLink(request.link)) {
        result.reason = FailureReason(CURLE_UNSUPPORTED_PROTOCOL, 0);
        return result;
    }
    const std::string fs_path = ToFsPath(request.path);
    Run run;
    run.request = &request;
    run.curl = curl;
    run.fd = ::open(fs_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (run.fd < 0) {
        result.reason = "cannot write the file";
        return result;
    }
    struct stat st {};
    const long long on_disk = fstat(run.fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    if (on_disk < 0) {
        ::close(run.fd);
        result.reason = "cannot write the file";
        return result;
    }
    const ResumeInfo kept = ReadResumeInfo(request.path);
    // A file completed earlier is asked for again with its validator: a 304
    // keeps it, a 200 brings the file the host has now (a new version under
    // the same name must not be installed from the old bytes).
    const bool revalidating = kept.complete && on_disk > 0 && !kept.validator.empty();
    // Without a validator the kept bytes may belong to another file.
    run.offset = !kept.validator.empty() && !revalidating ? on_disk : 0;
    run.sent_validator = kept.validator;

    curl_easy_setopt(curl, CURLOPT_URL, request.link.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    SetLimits(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Large blocks: fewer callbacks and write calls per megabyte.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &run);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &run);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &run);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    struct curl_slist* headers = nullptr;
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM: libcurl then lets a 200
    // through (the file changed, If-Range said so) instead of failing it.
    const std::string range = std::to_string(run.offset) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, run.offset > 0 ? range.c_str() : nullptr);
    if (run.offset > 0) headers = curl_slist_append(headers, ("If-Range: " + kept.validator).c_str());
    if (revalidating) {
        const char* header = IsEntityTag(kept.validator) ? "If-None-Match: " : "If-Modified-Since: ";
        headers = curl_slist_append(headers, (header + kept.validator).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.counters.received) request.counters.received->store(request.base + run.offset);
    if (request.counters.announced) request.counters.announced->store(0);
    if (request.bytes_per_second) request.bytes_per_second->store(0);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An empty body never reached the write callback: its checks still apply
    // (a 200 empties the file, an empty 206 is no resumption).
    if (code == CURLE_OK && !run.started && (status == 200 || status == 206) && !BeginBody(run))
        code = CURLE_WRITE_ERROR;
    if (code == CURLE_OK && run.checking_head) {
        // The whole body was shorter than a signature.
        run.not_zip = true;
        run.reason = "not a zip archive";
        code = CURLE_WRITE_ERROR;
    }
    // A reused handle must not call back into this frame.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    curl_slist_free_all(headers);
    const bool closed = ::close(run.fd) == 0;

    result.status = status;
    result.resumed = status == 206;
    curl_off_t announced = -1, received = 0;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
    CURLcode effective = code;
    // A server that ends the body early without closing is cut off too. (A
    // 304 may name the length of the file it does not send.)
    if (effective == CURLE_OK && (status == 200 || status == 206) && announced >= 0 && received < announced)
        effective = CURLE_PARTIAL_FILE;
    if (effective == CURLE_OK && !closed) {
        effective = CURLE_WRITE_ERROR;
        run.reason = "cannot write the file";
    }
    if (request.cancel && request.cancel->load() && effective == CURLE_ABORTED_BY_CALLBACK) {
        result.cancelled = true;
        result.reason = FailureReason(CURLE_ABORTED_BY_CALLBACK, status);
        return result;
    }
    if (revalidating && effective == CURLE_OK && status == 304) {
        if (request.counters.received) request.counters.received->store(request.base + on_disk);
        if (request.counters.announced)
            request.counters.announced->store(SaturatedSum({request.base, on_disk, request.later_bytes}));
        result.ok = result.reused = true;
        return result;
    }
    if (effective == CURLE_OK && (status == 200 || (status == 206 && run.offset > 0))) {
        ResumeInfo done = ReadResumeInfo(request.path);
        done.complete = true;
        WriteResumeInfo(request.path, done);
        if (request.counters.received) request.counters.received->store(request.base + run.offset + received);
        result.ok = true;
        return result;
    }
    if (!run.reason.empty()) {
        // A callback stopped the transfer and said why.
        result.reason = run.reason;
        result.transient = run.transient;
    } else {
        result.reason = FailureReason(effective, status);
        result.transient = IsTransientFailure(effective, status);
    }
    if (run.not_zip) {
        // Nothing of the page is kept: neither bytes nor a validator that a
        // later try would resume from.
        ForgetDownload(request.path);
        return result;
    }
    if (status == 416 && run.offset > 0) {
        // The host has no bytes past the kept ones (a run cut off after its
        // last byte, or a shorter file now): the next try starts from 0
        // instead of asking for the same range for ever.
        WriteResumeInfo(request.path, ResumeInfo{});
        result.transient = true;
    }
    // Nothing of this file arrived yet: leave no empty file behind.
    struct stat after {};
    if (::stat(fs_path.c_str(), &after) == 0 && after.st_size == 0) ForgetDownload(request.path);
    return result;
}

namespace {

int StopWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 1 : 0;
}

// State of one probe, shared by libcurl's callbacks.
struct Probe {
    CURL* curl = nullptr;
    std::string content_range;
    std::string head;       // the file's first bytes, at most four
    bool stopped = false;   // the callback ended the transfer on purpose
};

size_t OnProbeHeader(char* data, size_t size, size_t count, void* user) {
    Probe& probe = *static_cast<Probe*>(user);
    const std::string line(data, size * count);
    std::string value;
    if (line.rfind("HTTP/", 0) == 0) {
        probe.content_range.clear();  // each response of a redirect chain starts afresh
    } else if (HeaderIs(line, "Content-Range", value)) {
        probe.content_range = value;
    }
    return size * count;
}

size_t OnProbeBody(char* data, size_t size, size_t count, void* user) {
    Probe& probe = *static_cast<Probe*>(user);
    const size_t total = size * count;
    const long status = ResponseCode(probe.curl);
    if (status == 200 || status == 206) {
        const size_t take = std::min(total, 4 - probe.head.size());
        probe.head.append(data, take);
        if (probe.head.size() < 4) return total;
    }
    // Four bytes tell all there is to know; the rest of a file (or of an
    // error page) is not fetched.
    probe.stopped = true;
    return 0;
}

}  // namespace

ProbeResult ProbeUrl(CURL* curl, const std::string& link, const std::atomic<bool>* cancel) {
    ProbeResult result;
    if (!IsWebLink(link)) {
        result.code = CURLE_UNSUPPORTED_PROTOCOL;
        return result;
    }
    if (cancel) {
        // libcurl calls this at least once a second, also while a server stalls.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    Probe probe;
    probe.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, link.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_RANGE, "0-3");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnProbeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &probe);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnProbeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &probe);
    SetLimits(curl);
    result.code = curl_easy_perform(curl);
    result.status = ResponseCode(curl);
    if (result.code == CURLE_WRITE_ERROR && probe.stopped) result.code = CURLE_OK;
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // A reused handle must not call back into this frame.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

    bool from_start = false;
    if (result.status == 206) {
        // Only the file's own first bytes say what it is.
        const ContentRange range = ParseContentRange(probe.content_range);
        from_start = range.start == 0;
        result.length = range.total > 0 ? range.total : 0;
    } else if (result.status == 200) {
        from_start = true;
        result.length = announced > 0 ? announced : 0;
    }
    result.zip = from_start && IsZipSignature(probe.head);
    return result;
}

std::string DescribeFailure(const TransferResult& result) {
    if (result.code != CURLE_OK) return curl_easy_strerror(result.code);
    return "HTTP " + std::to_string(result.status);
}

std::FILE* OpenForWriting(const std::string& path) { return std::fopen(ToFsPath(path).c_str(), "wb"); }

void DiagnosticLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool FetchFile(const std::string& link, const std::string& destination) {
    CURL* curl = NewTransfer();
    if (!curl) {
        DiagnosticLine(stderr, "Ошибка инициализации CURL");
        return false;
    }
    std::FILE* file = OpenForWriting(destination);
    if (!file) {
        DiagnosticLine(stderr, "Ошибка открытия файла для записи");
        curl_easy_cleanup(curl);
        return false;
    }
    const TransferResult result = TransferToFile(curl, link, file);
    curl_easy_cleanup(curl);
    // The status is tested first, so a request that got no answer says "0".
    if (result.status != 200) {
        DiagnosticLine(stderr, "Ошибка HTTP: " + std::to_string(result.status));
        return false;
    }
    if (result.code != CURLE_OK) {
        DiagnosticLine(stderr, "Ошибка CURL: " + std::string(curl_easy_strerror(result.code)));
        return false;
    }
    // Fetched files are data, never mods: only a download the player asked
    // for goes to the installer.
    return true;
}
