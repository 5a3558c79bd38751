#pragma once
// HTTP(S) file transfers over libcurl's easy interface: the settings every
// remote file of the mods manager is moved with, the success rule, the
// resumable download of one archive, and FetchFile, a plain synchronous fetch
// into a file.
//
// Every request (and every redirect it follows) is limited to http and https
// and to at most kMaxRedirects hops, so a catalogue link can neither read
// local files nor keep a task busy for ever.
//
// Diagnostic lines are Russian (UTF-8), one per failure, on standard error.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

// Time limits that end a dead transfer instead of letting it hang forever.
struct TransferLimits {
    long connect_timeout_s = 15;  // CURLOPT_CONNECTTIMEOUT
    long low_speed_limit = 1;     // CURLOPT_LOW_SPEED_LIMIT, bytes per second
    long low_speed_time_s = 60;   // CURLOPT_LOW_SPEED_TIME
};

// The limits in effect; tests shorten them so a stall trips in a second.
TransferLimits CurrentTransferLimits();
void SetTransferLimitsForTesting(const TransferLimits& limits);
void ResetTransferForTesting();
// Test hook: the bytes a download may still write on its disk, the reserve
// already taken off (negative: the real figure).
void SetFreeSpaceForTesting(long long bytes);

// The bytes a download may still write on the disk of `path` (an existing
// file or folder): its free space less the reserve a download never takes,
// the larger of 1 GiB and 2 % of the disk. Nullopt when it cannot be asked.
std::optional<long long> UsableDownloadBytes(const std::string& path);

// Where a transfer publishes its byte counts for the frame thread, which must
// never touch a running easy handle. Either pointer may be null.
struct TransferCounters {
    std::atomic<long long>* received = nullptr;
    std::atomic<long long>* announced = nullptr;
};

// Outcome of one request: the libcurl code and the last response code.
struct TransferResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool Ok() const { return code == CURLE_OK && status == 200; }
};

// A new easy handle (libcurl initialised once per process); nullptr on failure.
CURL* NewTransfer();

// Sets the file-transfer settings on `curl`, performs the request into the open
// file and reads the response code. The counters are reset to 0 first. A body
// shorter than its announced length, or a file that cannot be written or
// flushed completely, is a failure. The caller still closes `file`.
TransferResult PerformFileTransfer(CURL* curl, const std::string& link, std::FILE* file,
                                   const TransferCounters& counters = {});

// Like PerformFileTransfer but closes the file itself and counts a failed
// close (data not reaching the disk) as a failed transfer.
TransferResult TransferToFile(CURL* curl, const std::string& link, std::FILE* file,
                              const TransferCounters& counters = {});

// What the probe of one address of a multi-volume download learnt.
struct ProbeResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool zip = false;       // the file's first four bytes are a zip signature
    long long length = 0;   // the whole file's length; 0 when the host did not say
    // A volume: the host answered with the file's first bytes, and they are a zip's.
    bool Found() const { return code == CURLE_OK && (status == 200 || status == 206) && zip; }
};

// The probe of a multi-volume download: a GET of the first four bytes
// (Range: bytes=0-3), redirects followed, the launcher's user agent. A 206
// brings just them and names the length in its Content-Range; a host that
// ignores the Range answers 200, and the transfer ends as soon as four bytes
// are in (the length from Content-Length). A host that answers every address
// with the same page (a "soft 404") so finds no volumes. Setting `cancel` ends
// it within a second (CURLE_ABORTED_BY_CALLBACK).
ProbeResult ProbeUrl(CURL* curl, const std::string& link, const std::atomic<bool>* cancel = nullptr);

// curl_easy_strerror of the code, or "HTTP " and the status when the transfer
// itself went through.
std::string DescribeFailure(const TransferResult& result);

// Opens the destination for binary writing (created or truncated).
std::FILE* OpenForWriting(const std::string& path);

// Writes one diagnostic line (a line feed added) and flushes the stream.
void DiagnosticLine(std::FILE* stream, const std::string& text);

// Fetches `link` into `destination` on the caller's thread. The file stays
// as fetched: nothing is installed from it.
bool FetchFile(const std::string& link, const std::string& destination);

inline constexpr const char* kUserAgent = "Ze-Vadadize/1.0";
inline constexpr long kMaxRedirects = 10;

// True for an http:// or https:// link (scheme in any letter case).
bool IsWebLink(const std::string& link);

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
    // The file is a zip archive: a body from byte 0 that does not begin with
    // a zip signature (an error page sent with 200) ends the transfer at its
    // first four bytes, with nothing of it kept. A 206 continues the middle
    // of the file and is not checked.
    bool expect_zip = false;
};

struct DownloadResult {
    bool ok = false;
    bool cancelled = false;
    bool transient = false;  // worth another try (reset, timeout, stall, 5xx)
    bool resumed = false;    // the server answered 206 to a Range request
    bool reused = false;     // the file was already complete on disk and the host answered 304
    long status = 0;
    std::string reason;      // short, for the player, when !ok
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
// "disk full" when the free space falls to the reserve. With expect_zip, a body that is no zip fails with "not a zip
// archive" and removes the file and its resume file. Thread-safe; `curl`
// belongs to the caller.
DownloadResult DownloadResumable(CURL* curl, const DownloadRequest& request);

// Byte counts a host announced, added without overflowing: a hostile length
// saturates at the largest count instead of wrapping.
long long SaturatedSum(std::initializer_list<long long> parts);

// The file beside a download that keeps its validator and completion (its
// name shortened, stably, when the download's own name leaves no room).
std::string ResumeInfoPath(const std::string& path);

// Removes a download's file and what is kept beside it.
void ForgetDownload(const std::string& path);

// The short reason for a failed request: "HTTP 404", "connection timed out",
// "redirect loop", ...
std::string FailureReason(CURLcode code, long status);

// Whether a failure is worth another try: connection reset or refused,
// timeouts, stalls, 5xx. Client errors (4xx) are final.
bool IsTransientFailure(CURLcode code, long status);
