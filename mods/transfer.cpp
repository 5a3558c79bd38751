#include "mods/transfer.h"

#include "mods/manifest.h"

#include "platform/atomic_file.h"
#include "platform/disk_space.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

std::optional<long long> UsableDownloadBytes(const std::string& path) {
    const std::optional<DiskSpace> space = DiskSpaceOf(path);
    if (!space) return std::nullopt;
    const uint64_t usable = UsableBytes(*space, DiskReserve(space->total));
    return usable > static_cast<uint64_t>(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                                  : static_cast<long long>(usable);
}

Why FailureReason(CURLcode code, long status) {
    switch (code) {
    case CURLE_OK:
        return {Reason::http_status, std::to_string(status)};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Reason::only_web_links;
    case CURLE_TOO_MANY_REDIRECTS:
        return Reason::redirect_loop;
    case CURLE_OPERATION_TIMEDOUT:
        return Reason::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Reason::server_not_found;
    case CURLE_COULDNT_CONNECT:
        return Reason::cannot_connect;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return Reason::connection_lost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return Reason::secure_connection_failed;
    case CURLE_SSL_CACERT_BADFILE:
        return Reason::no_ca_bundle;
    case CURLE_WRITE_ERROR:
        return Reason::cannot_write_file;
    case CURLE_ABORTED_BY_CALLBACK:
        return Reason::cancelled;
    case CURLE_URL_MALFORMAT:
        return Reason::bad_link;
    default:
        return {Reason::transfer_error, curl_easy_strerror(code)};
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

std::string SegmentsRecordPath(const std::string& path) { return WithNameSuffix(path, ".segments"); }

void ForgetDownload(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(ToFsPath(path), ec);
    std::filesystem::remove(ToFsPath(ResumeInfoPath(path)), ec);
    std::filesystem::remove(ToFsPath(SegmentsRecordPath(path)), ec);
}

std::optional<long long> SpeedMeter::Sample(long long bytes_now) {
    const auto now = std::chrono::steady_clock::now();
    if (last_sample_ == std::chrono::steady_clock::time_point{}) {
        last_sample_ = now;
        last_bytes_ = bytes_now;
        return std::nullopt;
    }
    if (now - last_sample_ < std::chrono::milliseconds(250)) return std::nullopt;
    const double seconds = std::chrono::duration<double>(now - last_sample_).count();
    const double rate = static_cast<double>(bytes_now - last_bytes_) / seconds;
    speed_ = speed_ == 0 ? rate : speed_ + 0.3 * (rate - speed_);
    last_sample_ = now;
    last_bytes_ = bytes_now;
    return static_cast<long long>(speed_);
}

bool OffersSegments(long status, long long length, const std::string& etag, bool accepts_ranges, int connections,
                    long long from_bytes) {
    return status == 200 && connections > 1 && accepts_ranges && length >= from_bytes && etag.size() >= 2 &&
           etag.front() == '"' && etag.back() == '"';
}

bool SameSha256(const std::string& expected, const std::string& digest) {
    if (expected.size() != digest.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(expected[i])) != std::tolower(static_cast<unsigned char>(digest[i])))
            return false;
    return true;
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

}  // namespace

bool RecordCompleteDownload(const std::string& path, const std::string& validator) {
    return WriteResumeInfo(path, ResumeInfo{validator, true});
}

namespace {

// State of one resumable run, shared by libcurl's callbacks on the worker.
struct Run {
    const DownloadRequest* request = nullptr;
    const TransferOptions* options = nullptr;
    CURL* curl = nullptr;
    // The request under the policy: libcurl keeps its address until the
    // transfer ends, so it lives as long as the run.
    HttpRequest http;
    int fd = -1;
    long long offset = 0;       // bytes kept from before, asked for with Range
    std::string sent_validator; // what If-Range (or If-None-Match) carried
    bool started = false;       // the first body block of the final response arrived
    bool discard = false;       // the final response is not a file body (an error page)
    bool checking_head = false; // the first bytes must be a zip signature; held in `head` until they are
    std::string head;
    bool not_zip = false;       // the body began with something else
    std::unique_ptr<Sha256> hash;  // of the file's bytes so far, when the catalogue names its hash
    // A body without a length is watched as it arrives: what may still be
    // written before the disk's reserve, asked again every few megabytes.
    bool unbounded = false;
    long long room = 0;
    long long since_asked = 0;
    long status = 0;
    std::string etag, last_modified, content_range;
    bool accepts_ranges = false;
    std::optional<SegmentsOffer> segments;  // offered instead of this body
    Why reason;                 // set when a callback stops the transfer
    bool transient = false;
    SpeedMeter speed;
};

// Bytes kept from another host, continued where the catalogue's hash will
// tell whether the two hosts' bytes make the file.
bool PlainRange(const DownloadRequest& request) { return request.from_another_host && !request.sha256.empty(); }

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Run& run = *static_cast<Run*>(user);
    const std::string line(data, size * count);
    std::string value;
    if (IsStatusLine(line)) {
        // Each response of a redirect chain starts afresh.
        run.etag.clear();
        run.last_modified.clear();
        run.content_range.clear();
        run.accepts_ranges = false;
    } else if (HeaderIs(line, "ETag", value)) {
        run.etag = value;
    } else if (HeaderIs(line, "Last-Modified", value)) {
        run.last_modified = value;
    } else if (HeaderIs(line, "Content-Range", value)) {
        run.content_range = value;
    } else if (HeaderIs(line, "Accept-Ranges", value)) {
        run.accepts_ranges = strcasecmp(value.c_str(), "bytes") == 0;
    }
    return size * count;
}

// A kept validator is a strong ETag (quoted) or a Last-Modified date.
bool IsEntityTag(const std::string& validator) { return !validator.empty() && validator[0] == '"'; }

// The validator a response names, read the way it was kept: an ETag is
// compared with the ETag, a date with Last-Modified. Empty when the response
// names none of that kind.
std::string ResponseValidatorLike(const Run& run, const std::string& kept) {
    return IsEntityTag(kept) ? run.etag : run.last_modified;
}

// With a hash to match, the bytes kept from an earlier run are read once,
// before the rest arrives; false when they cannot be read.
bool StartHash(Run& run) {
    if (run.request->sha256.empty()) return true;
    run.hash = std::make_unique<Sha256>();
    if (run.offset == 0) return true;
    const int fd = ::open(ToFsPath(run.request->path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20);
    long long left = run.offset;
    while (left > 0) {
        const ssize_t n = ::read(fd, block.data(), static_cast<size_t>(std::min<long long>(left, block.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.hash->Update(block.data(), static_cast<size_t>(n));
        left -= n;
    }
    ::close(fd);
    return left == 0;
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
        const bool same_file = named.empty() || named == run.sent_validator || PlainRange(*run.request);
        const bool to_the_end = range.total < 0 || range.end + 1 == range.total;
        const bool length_agrees = length < 0 || length == range.end - range.start + 1;
        if (run.offset == 0 || range.start != run.offset || !to_the_end || !length_agrees || !same_file) {
            run.reason = Reason::wrong_resume;
            run.transient = true;
            ResumeInfo none;
            WriteResumeInfo(run.request->path, none);  // the next try starts from 0
            return false;
        }
    } else {
        // 200: the whole file comes again (it changed, or Range was not honoured).
        if (run.request->offer_segments && OffersSegments(run.status, length, run.etag, run.accepts_ranges,
                                                          run.options->connections, run.options->segmented_from)) {
            run.segments = SegmentsOffer{length, run.etag};
            return false;
        }
        run.offset = 0;
        if (ftruncate(run.fd, 0) != 0) {
            run.reason = Reason::cannot_write_file;
            return false;
        }
    }
    if (lseek(run.fd, run.offset, SEEK_SET) < 0 || !StartHash(run)) {
        run.reason = Reason::cannot_write_file;
        return false;
    }
    // The file and the later files of its set must fit, the reserve kept.
    const std::optional<long long> usable = run.options->usable_bytes(run.request->path);
    if (usable && length > 0 && SaturatedSum({length, run.request->later_bytes}) > *usable) {
        run.reason = Reason::not_enough_space;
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
        run.reason = Reason::cannot_write_file;
        return false;
    }
    return true;
}

// Every few megabytes of a body without a length, the disk is asked again.
constexpr long long kAskDiskEvery = 4 << 20;

bool WriteAll(Run& run, const char* data, size_t size) {
    if (run.unbounded) {
        const long long n = static_cast<long long>(size);
        if (run.since_asked + n > kAskDiskEvery) {
            run.room = run.options->usable_bytes(run.request->path).value_or(run.room);
            run.since_asked = 0;
        }
        // Never into the reserve: a host that sends without end stops here.
        if (n > run.room) {
            run.reason = Reason::disk_full;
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
            run.reason = errno == ENOSPC || errno == EDQUOT ? Reason::disk_full : Reason::cannot_write_file;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (run.hash) run.hash->Update(data, size);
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
            run.reason = Reason::not_a_zip;
            return 0;
        }
        if (!WriteAll(run, run.head.data(), run.head.size())) return 0;
    }
    return WriteAll(run, data + used, total - used) ? total : 0;
}

// Publishes the counts and the smoothed speed (the policy's progress call
// has checked the cancel flag first).
int OnProgress(Run& run, curl_off_t dltotal, curl_off_t dlnow) {
    const DownloadRequest& req = *run.request;
    const long long kept = run.offset;
    if (req.counters.received)
        req.counters.received->store(SaturatedSum({req.base, kept, dlnow}), std::memory_order_relaxed);
    if (req.counters.announced)
        req.counters.announced->store(dltotal > 0 ? SaturatedSum({req.base, kept, dltotal, req.later_bytes}) : 0,
                                      std::memory_order_relaxed);
    if (req.bytes_per_second) {
        if (const std::optional<long long> speed = run.speed.Sample(dlnow))
            req.bytes_per_second->store(*speed, std::memory_order_relaxed);
    }
    if (req.progressed) req.progressed();
    return 0;
}

}  // namespace

bool IsZipSignature(const std::string& head) {
    return head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

long long SaturatedSum(std::initializer_list<long long> parts) {
    long long sum = 0;
    for (const long long part : parts) {
        if (part > 0 && __builtin_add_overflow(sum, part, &sum)) return std::numeric_limits<long long>::max();
    }
    return sum;
}

namespace {

// What a resumable download starts from: the file as kept, and what the
// host is asked for.
struct ResumeStart {
    long long on_disk = 0;
    ResumeInfo kept;
    bool revalidating = false;
};

// Opens the target for writing and works out where the request starts.
// False when the file cannot be written.
bool OpenTarget(Run& run, const std::string& fs_path, ResumeStart& start) {
    const DownloadRequest& request = *run.request;
    run.fd = ::open(fs_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (run.fd < 0) return false;
    struct stat st {};
    start.on_disk = fstat(run.fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    if (start.on_disk < 0) {
        ::close(run.fd);
        return false;
    }
    start.kept = ReadResumeInfo(request.path);
    // A file completed earlier is asked for again with its validator: a 304
    // keeps it, a 200 brings the file the host has now (a new version under
    // the same name must not be installed from the old bytes).
    start.revalidating = start.kept.complete && start.on_disk > 0 && !start.kept.validator.empty();
    // Without a validator the kept bytes may belong to another file.
    run.offset = !start.kept.validator.empty() && !start.revalidating ? start.on_disk : 0;
    run.sent_validator = start.kept.validator;
    return true;
}

// The request on the handle: the policy, our callbacks, and the range or
// the condition. The header list the caller frees after the transfer.
curl_slist* SetUpRequest(CURL* curl, Run& run, const ResumeStart& start, const std::string& range) {
    const DownloadRequest& request = *run.request;
    HttpRequest& http = run.http;
    http.link = request.link;
    http.limits = run.options->limits;
    http.cancel = request.cancel;
    http.on_progress = [&run](curl_off_t announced, curl_off_t received) { return OnProgress(run, announced, received); };
    ApplyHttpPolicy(curl, http);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Large blocks: fewer callbacks and write calls per megabyte.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &run);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &run);
    curl_slist* headers = nullptr;
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM: libcurl then lets a 200
    // through (the file changed, If-Range said so) instead of failing it.
    curl_easy_setopt(curl, CURLOPT_RANGE, run.offset > 0 ? range.c_str() : nullptr);
    if (run.offset > 0 && !PlainRange(request))
        headers = curl_slist_append(headers, ("If-Range: " + start.kept.validator).c_str());
    if (start.revalidating) {
        const char* header = IsEntityTag(start.kept.validator) ? "If-None-Match: " : "If-Modified-Since: ";
        headers = curl_slist_append(headers, (header + start.kept.validator).c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.counters.received) request.counters.received->store(request.base + run.offset);
    if (request.counters.announced) request.counters.announced->store(0);
    if (request.bytes_per_second) request.bytes_per_second->store(0);
    if (request.progressed) request.progressed();
    return headers;
}

// Runs the transfer and closes the file; the outcome as libcurl and our
// callbacks saw it, with a body cut short or a failed close counted.
CURLcode Perform(CURL* curl, Run& run, curl_slist* headers, long& status) {
    CURLcode code = curl_easy_perform(curl);
    status = ResponseCode(curl);
    // An empty body never reached the write callback: its checks still apply
    // (a 200 empties the file, an empty 206 is no resumption).
    if (code == CURLE_OK && !run.started && (status == 200 || status == 206) && !BeginBody(run))
        code = CURLE_WRITE_ERROR;
    if (code == CURLE_OK && run.checking_head) {
        // The whole body was shorter than a signature.
        run.not_zip = true;
        run.reason = Reason::not_a_zip;
        code = CURLE_WRITE_ERROR;
    }
    // A reused handle must not call back into this frame.
    ReleaseHttpPolicy(curl);
    curl_slist_free_all(headers);
    const bool closed = ::close(run.fd) == 0;
    // A server that ends the body early without closing is cut off too. (A
    // 304 may name the length of the file it does not send.)
    CURLcode effective = status == 200 || status == 206 ? WholeBody(curl, code) : code;
    if (effective == CURLE_OK && !closed) {
        effective = CURLE_WRITE_ERROR;
        run.reason = Reason::cannot_write_file;
    }
    return effective;
}

// A transfer that did not bring the file: why, and what is kept of it.
void Failed(const Run& run, CURLcode effective, long status, const std::string& fs_path, DownloadResult& result) {
    const DownloadRequest& request = *run.request;
    if (run.reason) {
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
        return;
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
}

// A whole file against the catalogue's hash: one that does not match goes,
// with its resume record, so no later run resumes or reuses its bytes.
bool MatchesCatalogue(const DownloadRequest& request, const std::string& digest, DownloadResult& result) {
    if (request.sha256.empty() || SameSha256(request.sha256, digest)) return true;
    ForgetDownload(request.path);
    result.reason = Reason::hash_mismatch;
    result.transient = false;
    return false;
}

}  // namespace

DownloadResult DownloadResumable(CURL* curl, const DownloadRequest& request, const TransferOptions& options) {
    DownloadResult result;
    if (!IsWebLink(request.link)) {
        result.reason = FailureReason(CURLE_UNSUPPORTED_PROTOCOL, 0);
        return result;
    }
    const std::string fs_path = ToFsPath(request.path);
    Run run;
    run.request = &request;
    run.options = &options;
    run.curl = curl;
    ResumeStart start;
    if (!OpenTarget(run, fs_path, start)) {
        result.reason = Reason::cannot_write_file;
        return result;
    }
    const std::string range = std::to_string(run.offset) + "-";
    curl_slist* headers = SetUpRequest(curl, run, start, range);
    long status = 0;
    const CURLcode effective = Perform(curl, run, headers, status);
    result.status = status;
    result.resumed = status == 206;
    if (run.segments) {
        // Nothing was written: the file comes in ranges instead.
        result.segments_offered = run.segments;
        ForgetDownload(request.path);
        return result;
    }
    if (request.cancel && request.cancel->load() && effective == CURLE_ABORTED_BY_CALLBACK) {
        result.cancelled = true;
        result.reason = FailureReason(CURLE_ABORTED_BY_CALLBACK, status);
        return result;
    }
    if (start.revalidating && effective == CURLE_OK && status == 304) {
        if (request.counters.received) request.counters.received->store(request.base + start.on_disk);
        if (request.counters.announced)
            request.counters.announced->store(SaturatedSum({request.base, start.on_disk, request.later_bytes}));
        if (request.progressed) request.progressed();
        if (!MatchesCatalogue(request, Sha256OfFile(request.path).value_or(""), result)) return result;
        result.ok = result.reused = true;
        return result;
    }
    if (effective == CURLE_OK && (status == 200 || (status == 206 && run.offset > 0))) {
        ResumeInfo done = ReadResumeInfo(request.path);
        done.complete = true;
        WriteResumeInfo(request.path, done);
        curl_off_t received = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        if (request.counters.received) request.counters.received->store(request.base + run.offset + received);
        if (request.progressed) request.progressed();
        if (run.hash && !MatchesCatalogue(request, run.hash->HexDigest(), result)) return result;
        result.ok = true;
        return result;
    }
    Failed(run, effective, status, fs_path, result);
    return result;
}
