#pragma once
// The resumable download of one archive over libcurl's easy interface, made
// under the launcher's HTTP policy (mods/http_policy.h): Range and If-Range
// from the bytes an earlier run kept, the validator kept beside the file,
// the free space of its disk checked before and while it is written; and
// the rules that read a failure. (The probe of a multi-volume set's volumes
// is mods/volume_probe.h.)
#include "mods/http_policy.h"
#include "mods/reason.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

inline constexpr int kDefaultDownloadConnections = 4;
inline constexpr int kMaxDownloadConnections = 8;
// Files from this size on may come over several connections, in ranges
// never cut smaller than kSmallestRange (below it another connection costs
// more than it brings).
inline constexpr long long kSegmentedMinBytes = 32LL << 20;
inline constexpr long long kSmallestRange = 8LL << 20;

// The bytes a download may still write on the disk of `path` (an existing
// file or folder): its free space less the reserve a download never takes,
// the larger of 1 GiB and 2 % of the disk. Nullopt when it cannot be asked.
std::optional<long long> UsableDownloadBytes(const std::string& path);

// Asks what a download may still write beside `path`, as UsableDownloadBytes.
using UsableBytesProbe = std::function<std::optional<long long>(const std::string& path)>;

// How downloads are made. The defaults are the players'; tests shorten the
// limits or stand in for the disk.
struct TransferOptions {
    HttpLimits limits;
    UsableBytesProbe usable_bytes = UsableDownloadBytes;  // never empty
    // The wait before the first try again after a transient failure; each
    // further one doubles it (about 1, 2 and 4 s, give or take a fifth).
    std::chrono::milliseconds retry_delay{1000};
    // How many connections one large file may use at once (launcher.ini's
    // download_connections; see mods/segmented_transfer.h). 1: one.
    int connections = kDefaultDownloadConnections;
    // From this size on a file may come in ranges, each at least
    // smallest_range long (tests make both small, to stay quick).
    long long segmented_from = kSegmentedMinBytes;
    long long smallest_range = kSmallestRange;
};

// Where a transfer publishes its byte counts for the frame thread, which must
// never touch a running easy handle. Either pointer may be null.
struct TransferCounters {
    std::atomic<long long>* received = nullptr;
    std::atomic<long long>* announced = nullptr;
};

// What a resumable download is told.
struct DownloadRequest {
    std::string link;
    std::string path;  // destination; the bytes of an interrupted run stay here
    // Progress of the whole set this file belongs to: received bytes are
    // published as base + bytes of this file, the announced total as
    // base + this file's length + later_bytes (0 while the length is unknown).
    TransferCounters counters;
    long long base = 0;
    long long later_bytes = 0;
    std::atomic<long long>* bytes_per_second = nullptr;  // smoothed speed
    const std::atomic<bool>* cancel = nullptr;           // checked at least once a second
    // Called on the transfer's thread after the counts or the speed changed
    // (the download's job copies them into its record). May be empty.
    std::function<void()> progressed;
    // The file is a zip archive: a body from byte 0 that does not begin with
    // a zip signature (an error page sent with 200) ends the transfer at its
    // first four bytes, with nothing of it kept. A 206 continues the middle
    // of the file and is not checked.
    bool expect_zip = false;
    // The file's SHA-256 as the catalogue names it (hex, either case); empty:
    // not checked. The bytes are hashed as they are written (kept bytes of a
    // resumed run once, first); a file that does not match is deleted, with
    // its resume record, and the run fails with hash_mismatch.
    std::string sha256;
    // The kept bytes came from another host (a mirror), whose validator
    // means nothing here: with a hash to decide, they are continued with a
    // plain Range (no If-Range) and any answer that is their rest is taken;
    // without one, this is ignored and a validator that does not match
    // starts the file again.
    bool from_another_host = false;
    // A first answer of 200 for a file that could come in ranges over
    // several connections (mods/segmented_transfer.h) ends the transfer
    // before a byte is written, with DownloadResult::segments_offered.
    bool offer_segments = false;
};

// What the host said of a file it can serve in ranges.
struct SegmentsOffer {
    long long total = 0;
    std::string validator;  // its strong ETag
};

struct DownloadResult {
    bool ok = false;
    bool cancelled = false;
    bool transient = false;  // worth another try (reset, timeout, stall, 5xx)
    bool resumed = false;    // the server answered 206 to a Range request
    bool reused = false;     // the file was already complete on disk and the host answered 304
    long status = 0;
    Why reason;              // when !ok
    // With offer_segments: the file is better fetched in ranges (not ok,
    // nothing written).
    std::optional<SegmentsOffer> segments_offered;
};

// Downloads `request.link` into `request.path`. Bytes already in the file are
// kept and continued with Range and If-Range (the ETag, else Last-Modified, of
// the earlier response is kept in ResumeInfoPath); a 206 appends, a 200 starts
// again from byte 0. The file is checked against the free space on its disk
// before anything is written. A 206 is appended only when its Content-Range
// starts at the kept bytes and runs to the file's end, and when the validator
// it names is the kept one. A file completed earlier is asked for again with
// If-None-Match (or If-Modified-Since): a 304 reuses it, a 200 replaces it.
// A 416 to a Range request forgets the validator, so the next try starts
// from 0. A file whose announced length (with the later files of its set)
// would leave less than the reserve free is refused before a byte is
// written ("not enough disk space"); a body without a length stops with
// "disk full" when the free space falls to the reserve (both asked through
// options.usable_bytes). With expect_zip, a body that is no zip fails with
// "not a zip archive" and removes the file and its resume file. Thread-safe;
// `curl` belongs to the caller.
DownloadResult DownloadResumable(CURL* curl, const DownloadRequest& request, const TransferOptions& options = {});

// The first four bytes of a zip archive: a local file header, or the end
// record that is all of an empty zip.
bool IsZipSignature(const std::string& head);

// Byte counts a host announced, added without overflowing: a hostile length
// saturates at the largest count instead of wrapping.
long long SaturatedSum(std::initializer_list<long long> parts);

// The file beside a download that keeps its validator and completion (its
// name shortened, stably, when the download's own name leaves no room).
std::string ResumeInfoPath(const std::string& path);

// The record of a download fetched in ranges (mods/segmented_transfer.h).
std::string SegmentsRecordPath(const std::string& path);

// Marks a download whole: its validator is kept with "complete", as a
// finished transfer leaves it.
bool RecordCompleteDownload(const std::string& path, const std::string& validator);

// A speed averaged over about two seconds from byte counts sampled as they
// grow: steady enough to read, quick enough to follow a change of pace.
class SpeedMeter {
public:
    // The count now; the smoothed bytes per second when a new value is due
    // (every quarter second), else nullopt.
    std::optional<long long> Sample(long long bytes_now);

private:
    std::chrono::steady_clock::time_point last_sample_{};
    long long last_bytes_ = 0;
    double speed_ = 0;
};

// Whether a file is worth ranges over several connections: the answer is a
// whole file of at least the threshold, from a host that serves ranges under
// a strong ETag.
bool OffersSegments(long status, long long length, const std::string& etag, bool accepts_ranges, int connections,
                    long long from_bytes = kSegmentedMinBytes);

// The catalogue's hash against the file's, in any letter case.
bool SameSha256(const std::string& expected, const std::string& digest);

// Removes a download's file and what is kept beside it.
void ForgetDownload(const std::string& path);

// The short reason for a failed request: "HTTP 404", "connection timed out",
// "redirect loop", ...
Why FailureReason(CURLcode code, long status);

// Whether a failure is worth another try: connection reset or refused,
// timeouts, stalls, 5xx. Client errors (4xx) are final.
bool IsTransientFailure(CURLcode code, long status);
