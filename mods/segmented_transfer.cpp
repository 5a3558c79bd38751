#include "mods/segmented_transfer.h"

#include "mods/manifest.h"

#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

std::vector<SegmentRange> SplitIntoRanges(long long total, int connections, long long smallest) {
    std::vector<SegmentRange> ranges;
    if (total <= 0) return ranges;
    long long count = std::clamp(connections, 1, kMaxDownloadConnections);
    count = std::max(1LL, std::min(count, total / std::max(1LL, smallest)));
    const long long size = total / count;
    for (long long i = 0; i < count; ++i) {
        const long long first = i * size;
        ranges.push_back({first, i + 1 == count ? total - 1 : first + size - 1, 0});
    }
    return ranges;
}

std::string SegmentsRecordText(const SegmentsRecord& record) {
    std::string text = "validator " + record.validator + "\ntotal " + std::to_string(record.total) + "\n";
    for (const SegmentRange& r : record.ranges)
        text += "range " + std::to_string(r.first) + " " + std::to_string(r.last) + " " + std::to_string(r.done) + "\n";
    return text;
}

namespace {

bool ReadCount(std::istringstream& in, long long& value) {
    std::string word;
    if (!(in >> word)) return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && value >= 0;
}

bool IsStrongTag(const std::string& tag) { return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"'; }

}  // namespace

std::optional<SegmentsRecord> ParseSegmentsRecord(const std::string& text) {
    SegmentsRecord record;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line.rfind("validator ", 0) != 0) return std::nullopt;
    record.validator = line.substr(10);
    if (!IsStrongTag(record.validator) || !std::getline(lines, line) || line.rfind("total ", 0) != 0) return std::nullopt;
    std::istringstream total(line.substr(6));
    if (!ReadCount(total, record.total) || record.total <= 0) return std::nullopt;
    long long expected = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line.rfind("range ", 0) != 0 || record.ranges.size() >= static_cast<size_t>(kMaxDownloadConnections))
            return std::nullopt;
        std::istringstream fields(line.substr(6));
        SegmentRange r;
        std::string rest;
        if (!ReadCount(fields, r.first) || !ReadCount(fields, r.last) || !ReadCount(fields, r.done) || (fields >> rest))
            return std::nullopt;
        // The ranges follow each other from byte 0 to the file's end.
        if (r.first != expected || r.last < r.first || r.last >= record.total || r.done > r.Length()) return std::nullopt;
        expected = r.last + 1;
        record.ranges.push_back(r);
    }
    if (expected != record.total) return std::nullopt;
    return record;
}

std::optional<SegmentsRecord> ReadSegmentsRecord(const std::string& path) {
    std::ifstream in(ToFsPath(SegmentsRecordPath(path)), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseSegmentsRecord(text.str());
}

namespace {

// One file in ranges, all driven from the calling thread through one multi
// handle: libcurl's callbacks run inside curl_multi_perform, so the record
// needs no lock.
struct Segmented {
    const DownloadRequest* request = nullptr;
    const TransferOptions* options = nullptr;
    SegmentsRecord record;
    int fd = -1;
    bool plain = false;    // bytes from another host: no If-Range, the hash decides
    bool changed = false;  // the host has another file now: start again
    // The host answers ranges with something else than the asked bytes of
    // this file (the whole of it, or another span): one connection it is.
    bool ranges_ignored = false;
};

// One range on its connection.
struct Piece {
    Segmented* owner = nullptr;
    size_t index = 0;
    CURL* curl = nullptr;
    HttpRequest http;  // its address stays in the handle until the transfer ends
    curl_slist* headers = nullptr;
    std::string range_text;
    bool started = false;
    long status = 0;
    std::string etag, content_range;
    Why reason;
    bool transient = false;
    SegmentRange& Range() const { return owner->record.ranges[index]; }
};

size_t OnPieceHeader(char* data, size_t size, size_t count, void* user) {
    Piece& piece = *static_cast<Piece*>(user);
    const std::string line(data, size * count);
    std::string value;
    if (IsStatusLine(line)) {
        piece.etag.clear();
        piece.content_range.clear();
    } else if (HeaderIs(line, "ETag", value)) {
        piece.etag = value;
    } else if (HeaderIs(line, "Content-Range", value)) {
        piece.content_range = value;
    }
    return size * count;
}

// The answer to a range: only the asked bytes of the same file are taken.
bool BeginPiece(Piece& piece) {
    piece.started = true;
    piece.status = ResponseCode(piece.curl);
    Segmented& owner = *piece.owner;
    const SegmentRange& r = piece.Range();
    if (piece.status == 200) {
        // If-Range said the file changed, or the host ignores Range after all.
        if (piece.etag == owner.record.validator)
            owner.ranges_ignored = true;
        else
            owner.changed = true;
        piece.reason = Reason::wrong_resume;
        piece.transient = true;
        return false;
    }
    if (piece.status != 206) {
        piece.reason = FailureReason(CURLE_OK, piece.status);
        piece.transient = IsTransientFailure(CURLE_OK, piece.status);
        return false;
    }
    const ContentRange range = ParseContentRange(piece.content_range);
    const bool same_file = owner.plain || piece.etag == owner.record.validator;
    if (!same_file) {
        owner.changed = true;
    } else if (range.start != r.first + r.done || range.end != r.last ||
               (range.total >= 0 && range.total != owner.record.total)) {
        owner.ranges_ignored = true;
    }
    if (owner.changed || owner.ranges_ignored) {
        piece.reason = Reason::wrong_resume;
        piece.transient = true;
        return false;
    }
    return true;
}

size_t OnPieceBody(char* data, size_t size, size_t count, void* user) {
    Piece& piece = *static_cast<Piece*>(user);
    const size_t total = size * count;
    if (!piece.started && !BeginPiece(piece)) return 0;
    SegmentRange& r = piece.Range();
    if (static_cast<long long>(total) > r.Length() - r.done) {
        // More than was asked for: never into the next range.
        piece.reason = Reason::wrong_resume;
        piece.transient = true;
        return 0;
    }
    size_t written = 0;
    while (written < total) {
        const ssize_t n = ::pwrite(piece.owner->fd, data + written, total - written, r.first + r.done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            piece.reason = errno == ENOSPC || errno == EDQUOT ? Reason::disk_full : Reason::cannot_write_file;
            return 0;
        }
        written += static_cast<size_t>(n);
        r.done += n;
    }
    return total;
}

bool StartPiece(CURLM* multi, Piece& piece) {
    const DownloadRequest& request = *piece.owner->request;
    piece.curl = NewTransfer();
    if (!piece.curl) return false;
    piece.http.link = request.link;
    piece.http.limits = piece.owner->options->limits;
    piece.http.cancel = request.cancel;
    ApplyHttpPolicy(piece.curl, piece.http);
    const SegmentRange& r = piece.Range();
    curl_easy_setopt(piece.curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(piece.curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(piece.curl, CURLOPT_HEADERFUNCTION, &OnPieceHeader);
    curl_easy_setopt(piece.curl, CURLOPT_HEADERDATA, &piece);
    curl_easy_setopt(piece.curl, CURLOPT_WRITEFUNCTION, &OnPieceBody);
    curl_easy_setopt(piece.curl, CURLOPT_WRITEDATA, &piece);
    curl_easy_setopt(piece.curl, CURLOPT_PRIVATE, &piece);
    piece.range_text = std::to_string(r.first + r.done) + "-" + std::to_string(r.last);
    curl_easy_setopt(piece.curl, CURLOPT_RANGE, piece.range_text.c_str());
    if (!piece.owner->plain)
        piece.headers = curl_slist_append(piece.headers, ("If-Range: " + piece.owner->record.validator).c_str());
    curl_easy_setopt(piece.curl, CURLOPT_HTTPHEADER, piece.headers);
    return curl_multi_add_handle(multi, piece.curl) == CURLM_OK;
}

void EndPiece(CURLM* multi, Piece& piece) {
    if (!piece.curl) return;
    curl_multi_remove_handle(multi, piece.curl);
    ReleaseHttpPolicy(piece.curl);
    curl_easy_cleanup(piece.curl);
    piece.curl = nullptr;
    curl_slist_free_all(piece.headers);
    piece.headers = nullptr;
}

// Why a finished connection did not bring its whole range; nothing when it did.
std::optional<Why> PieceFailure(Piece& piece, CURLcode code, bool& transient) {
    transient = piece.transient;
    if (piece.reason) return piece.reason;
    const long status = ResponseCode(piece.curl);
    if (code == CURLE_OK && !piece.started) {
        // An answer without a body never reached the write callback.
        if (!BeginPiece(piece)) {
            transient = piece.transient;
            return piece.reason;
        }
    }
    const CURLcode effective = WholeBody(piece.curl, code);
    if (effective != CURLE_OK) {
        transient = IsTransientFailure(effective, status);
        return FailureReason(effective, status);
    }
    if (!piece.Range().Whole()) {
        transient = true;
        return Why(Reason::connection_lost);
    }
    return std::nullopt;
}

long long BytesDone(const SegmentsRecord& record) {
    long long done = 0;
    for (const SegmentRange& r : record.ranges) done += r.done;
    return done;
}

bool SaveRecord(const Segmented& s) {
    return ReplaceFileContents(ToFsPath(SegmentsRecordPath(s.request->path)), SegmentsRecordText(s.record)).ok;
}

// Opens the file for its ranges: a fresh one is checked against the disk's
// free space and given its full length; a kept one must still have it.
std::optional<Why> OpenRanges(Segmented& s, bool fresh) {
    const DownloadRequest& request = *s.request;
    s.fd = ::open(ToFsPath(request.path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (s.fd < 0) return Why(Reason::cannot_write_file);
    if (fresh) {
        const std::optional<long long> usable = s.options->usable_bytes(request.path);
        if (usable && SaturatedSum({s.record.total, request.later_bytes}) > *usable) return Why(Reason::not_enough_space);
        if (ftruncate(s.fd, 0) != 0) return Why(Reason::cannot_write_file);
        // Blocks taken at once: no disk-full half-way, and less scattered
        // than four files' worth of interleaved writes.
        const int allocated = posix_fallocate(s.fd, 0, s.record.total);
        if (allocated == ENOSPC) return Why(Reason::disk_full);
        if (allocated != 0 && ftruncate(s.fd, s.record.total) != 0) return Why(Reason::cannot_write_file);
    } else {
        struct stat st {};
        if (fstat(s.fd, &st) != 0 || st.st_size != s.record.total) {
            s.changed = true;  // the record does not describe this file
            return Why(Reason::wrong_resume);
        }
    }
    // The record reaches the disk before the first byte does.
    if (!SaveRecord(s)) return Why(Reason::cannot_write_file);
    return std::nullopt;
}

void Publish(const Segmented& s, std::optional<long long> speed) {
    const DownloadRequest& request = *s.request;
    if (request.counters.received) request.counters.received->store(SaturatedSum({request.base, BytesDone(s.record)}));
    if (request.counters.announced)
        request.counters.announced->store(SaturatedSum({request.base, s.record.total, request.later_bytes}));
    if (speed && request.bytes_per_second) request.bytes_per_second->store(*speed);
    if (request.progressed) request.progressed();
}

// Runs the ranges that are not whole, at most `connections` at once; the
// first failure stops the others (the record keeps where each stopped, and
// the caller's retry continues them all).
void RunPieces(Segmented& s, DownloadResult& result) {
    const DownloadRequest& request = *s.request;
    const int connections = std::clamp(s.options->connections, 1, kMaxDownloadConnections);
    CURLM* multi = curl_multi_init();
    if (!multi) {
        result.reason = Reason::cannot_write_file;
        return;
    }
    std::vector<std::unique_ptr<Piece>> pieces;
    size_t next = 0;
    int active = 0;
    bool failed = false;
    SpeedMeter meter;
    auto saved = std::chrono::steady_clock::now();
    for (;;) {
        while (!failed && active < connections && next < s.record.ranges.size()) {
            if (!s.record.ranges[next].Whole()) {
                auto piece = std::make_unique<Piece>();
                piece->owner = &s;
                piece->index = next;
                if (!StartPiece(multi, *piece)) {
                    EndPiece(multi, *piece);
                    failed = true;
                    result.reason = Reason::cannot_connect;
                    result.transient = true;
                    break;
                }
                pieces.push_back(std::move(piece));
                ++active;
            }
            ++next;
        }
        if (active == 0) break;
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Piece* piece = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &piece);
            const CURLcode code = message->data.result;
            bool transient = false;
            const std::optional<Why> failure = PieceFailure(*piece, code, transient);
            EndPiece(multi, *piece);
            --active;
            if (failure && !failed) {
                failed = true;
                result.reason = *failure;
                result.transient = transient;
                result.cancelled = request.cancel && request.cancel->load() && code == CURLE_ABORTED_BY_CALLBACK;
            }
        }
        if (failed) {
            for (auto& piece : pieces) EndPiece(multi, *piece);
            active = 0;
        }
        Publish(s, meter.Sample(BytesDone(s.record)));
        const auto now = std::chrono::steady_clock::now();
        if (now - saved >= std::chrono::seconds(1)) {
            SaveRecord(s);
            saved = now;
        }
        if (active == 0 && (failed || next >= s.record.ranges.size())) break;
        curl_multi_poll(multi, nullptr, 0, 250, nullptr);
    }
    for (auto& piece : pieces) EndPiece(multi, *piece);
    curl_multi_cleanup(multi);
}

// `ranges_ignored`: set when the host turned out not to serve the ranges
// asked for (nothing is kept then).
DownloadResult DownloadRanges(const DownloadRequest& request, const TransferOptions& options, SegmentsRecord record,
                              bool fresh, bool& ranges_ignored) {
    DownloadResult result;
    Segmented s;
    s.request = &request;
    s.options = &options;
    s.record = std::move(record);
    s.plain = request.from_another_host;
    if (const std::optional<Why> refused = OpenRanges(s, fresh)) {
        result.reason = *refused;
        result.transient = s.changed;
        if (s.fd >= 0) ::close(s.fd);
        if (fresh || s.changed) ForgetDownload(request.path);
        return result;
    }
    result.resumed = !fresh && BytesDone(s.record) > 0;
    RunPieces(s, result);
    const bool closed = ::close(s.fd) == 0;
    if (s.changed || s.ranges_ignored) {
        // Another file under the same address: the next try starts afresh.
        ForgetDownload(request.path);
        ranges_ignored = s.ranges_ignored && !s.changed;
        return result;
    }
    SaveRecord(s);
    if (result.reason) return result;
    if (!closed) {
        result.reason = Reason::cannot_write_file;
        return result;
    }
    // Whole: one pass over the file in order for the catalogue's hash.
    if (!request.sha256.empty() && !SameSha256(request.sha256, Sha256OfFile(request.path).value_or(""))) {
        ForgetDownload(request.path);
        result.reason = Reason::hash_mismatch;
        return result;
    }
    if (!RecordCompleteDownload(request.path, s.record.validator)) {
        result.reason = Reason::cannot_write_file;
        return result;
    }
    std::error_code ec;
    std::filesystem::remove(ToFsPath(SegmentsRecordPath(request.path)), ec);
    Publish(s, std::nullopt);
    result.ok = true;
    result.status = 206;
    return result;
}

}  // namespace

DownloadResult DownloadFileFrom(CURL* curl, const DownloadRequest& request, const TransferOptions& options) {
    DownloadRequest single = request;
    single.offer_segments = options.connections > 1 && !request.from_another_host;
    bool ranges_ignored = false;
    if (std::optional<SegmentsRecord> kept = ReadSegmentsRecord(request.path)) {
        // Another host's validator means nothing here: its ranges are
        // continued only where the catalogue's hash will decide.
        if (!request.from_another_host || !request.sha256.empty()) {
            DownloadResult result = DownloadRanges(request, options, std::move(*kept), false, ranges_ignored);
            if (!ranges_ignored) return result;
            single.offer_segments = false;
        }
        ForgetDownload(request.path);
    } else if (std::filesystem::exists(ToFsPath(SegmentsRecordPath(request.path)))) {
        ForgetDownload(request.path);  // a record that cannot be read: the bytes cannot be trusted
    }
    DownloadResult result = DownloadResumable(curl, single, options);
    if (!result.segments_offered) return result;
    SegmentsRecord fresh;
    fresh.validator = result.segments_offered->validator;
    fresh.total = result.segments_offered->total;
    fresh.ranges = SplitIntoRanges(fresh.total, options.connections, options.smallest_range);
    result = DownloadRanges(request, options, std::move(fresh), true, ranges_ignored);
    if (!ranges_ignored) return result;
    // Announced ranges that the host does not serve: the file on one connection.
    single.offer_segments = false;
    return DownloadResumable(curl, single, options);
}
