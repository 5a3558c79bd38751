// Large files in ranges over several connections: when ranges are used and
// when not, the file byte for byte, a cancel or a kill continued range by
// range, a file changed on the host started again, the catalogue's hash
// checked over the joined ranges, and the record of the ranges refused when
// it does not describe a file.
#include "mods/segmented_transfer.h"
#include "mods/manifest.h"
#include "support/game_folder.h"
#include "support/http_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(SplitIntoRanges, CoversTheFileInAtMostTheConnectionsAskedFor) {
    const long long mib = 1 << 20;
    const struct {
        long long total;
        int connections;
        size_t ranges;
    } cases[] = {
        {40 * mib, 4, 4}, {40 * mib + 3, 4, 4}, {33 * mib, 8, 4}, {500 * mib, 8, 8},
        {500 * mib, 12, 8}, {16 * mib, 4, 2},  {7 * mib, 4, 1},  {40 * mib, 1, 1},
        {40 * mib, 0, 1},
    };
    for (const auto& c : cases) {
        const std::vector<SegmentRange> ranges = SplitIntoRanges(c.total, c.connections);
        ASSERT_EQ(ranges.size(), c.ranges) << c.total << " " << c.connections;
        long long next = 0;
        for (const SegmentRange& r : ranges) {
            EXPECT_EQ(r.first, next);
            EXPECT_EQ(r.done, 0);
            if (ranges.size() > 1) {
                EXPECT_GE(r.Length(), kSmallestRange);
            }
            next = r.last + 1;
        }
        EXPECT_EQ(next, c.total);
    }
    EXPECT_TRUE(SplitIntoRanges(0, 4).empty());
}

TEST(SegmentsRecord, ReadsBackWhatWasWrittenAndRefusesWhatDescribesNoFile) {
    SegmentsRecord record{"\"abc\"", 100, {{0, 49, 10}, {50, 99, 50}}};
    EXPECT_EQ(ParseSegmentsRecord(SegmentsRecordText(record)), record);
    const char* refused[] = {
        "",
        "validator W/\"weak\"\ntotal 100\nrange 0 99 0\n",           // a weak validator
        "validator \"a\"\ntotal 100\nrange 0 49 0\nrange 51 99 0\n",  // a gap
        "validator \"a\"\ntotal 100\nrange 0 49 0\nrange 40 99 0\n",  // an overlap
        "validator \"a\"\ntotal 100\nrange 0 49 0\n",                 // short of the end
        "validator \"a\"\ntotal 100\nrange 0 99 101\n",               // more done than the range
        "validator \"a\"\ntotal 100\nrange 0 99 -1\n",
        "validator \"a\"\ntotal 100\nrange 0 99 5 extra\n",
        "validator \"a\"\ntotal 0\n",
        "validator \"a\"\ntotal 99999999999999999999999\nrange 0 99 0\n",
        "validator \"a\"\ntotal 100\nrange 0 9 0\nrange 10 19 0\nrange 20 29 0\nrange 30 39 0\nrange 40 49 0\n"
        "range 50 59 0\nrange 60 69 0\nrange 70 79 0\nrange 80 99 0\n",  // more ranges than connections can be
    };
    for (const char* text : refused) EXPECT_FALSE(ParseSegmentsRecord(text)) << text;
}

TEST(OffersSegments, OnlyALargeWholeFileWithRangesAndAStrongTag) {
    const long long big = kSegmentedMinBytes;
    const struct {
        long status;
        long long length;
        const char* etag;
        bool ranges;
        int connections;
        bool offered;
    } cases[] = {
        {200, big, "\"t\"", true, 4, true},     {200, big - 1, "\"t\"", true, 4, false},
        {200, big, "W/\"t\"", true, 4, false},  {200, big, "", true, 4, false},
        {200, big, "\"t\"", false, 4, false},   {200, big, "\"t\"", true, 1, false},
        {206, big, "\"t\"", true, 4, false},    {200, -1, "\"t\"", true, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OffersSegments(c.status, c.length, c.etag, c.ranges, c.connections), c.offered)
            << c.status << " " << c.length << " " << c.etag << " " << c.ranges << " " << c.connections;
}

std::string Random(size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
    }
    return bytes;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Small thresholds, so the tests stay quick: files from 4 MiB come in ranges
// of at least 1 MiB.
TransferOptions SmallRanges() {
    TransferOptions options;
    options.segmented_from = 4 << 20;
    options.smallest_range = 1 << 20;
    return options;
}

// The first byte each Range request asked for, in the order they came.
std::vector<long long> RangeStarts(const LocalHttpServer& server, const std::string& path) {
    std::vector<long long> starts;
    for (const httplib::Headers& h : server.HeadersOf("GET", path)) {
        const std::string range = HeaderValue(h, "Range");
        if (!range.empty()) starts.push_back(std::stoll(range.substr(6)));
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

class SegmentedTest : public testing::Test {
protected:
    SegmentedTest() : file(std::make_shared<RangedFile>()) {
        file->body = Random(small.segmented_from + (5 << 18) + 17, 7);
        server.ServeRanged("/big.zip", file);
        request.link = server.Url("/big.zip");
        request.path = (dir.path() / "big.zip").string();
        request.counters = {&received, &announced};
    }
    // Whether the kept record has bytes of every range.
    bool EveryRangeStarted() const {
        const std::optional<SegmentsRecord> kept = ReadSegmentsRecord(request.path);
        return kept && std::all_of(kept->ranges.begin(), kept->ranges.end(),
                                   [](const SegmentRange& r) { return r.done > 0; });
    }
    // Waits (generously) until `ready`; false when it never was.
    static bool WaitFor(const std::function<bool()>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Sets `cancel` once `ready`, from a thread of its own.
    static std::thread CancelWhen(std::atomic<bool>& cancel, std::function<bool()> ready) {
        return std::thread([&cancel, ready = std::move(ready)] {
            WaitFor(ready);
            cancel = true;
        });
    }
    DownloadResult Fetch() { return Fetch(small); }
    DownloadResult Fetch(const TransferOptions& options) {
        CURL* curl = NewTransfer();
        const DownloadResult result = DownloadFileFrom(curl, request, options);
        curl_easy_cleanup(curl);
        return result;
    }

    const TransferOptions small = SmallRanges();
    TempDir dir;
    LocalHttpServer server;
    std::shared_ptr<RangedFile> file;
    DownloadRequest request;
    std::atomic<long long> received{0}, announced{0};
};

TEST_F(SegmentedTest, ALargeFileComesInRangesWholeAndIsKeptAsComplete) {
    // At the player's sizes.
    file = std::make_shared<RangedFile>();
    file->body = Random(kSegmentedMinBytes + (5 << 20) + 17, 7);
    server.ServeRanged("/big.zip", file);
    const DownloadResult r = Fetch(TransferOptions{});
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(ReadFile(request.path) == file->body);
    // The first answer showed the file; then one range per connection.
    const std::vector<SegmentRange> ranges = SplitIntoRanges(file->body.size(), kDefaultDownloadConnections);
    std::vector<long long> firsts;
    for (const SegmentRange& range : ranges) firsts.push_back(range.first);
    EXPECT_EQ(RangeStarts(server, "/big.zip"), firsts);
    EXPECT_EQ(received.load(), static_cast<long long>(file->body.size()));
    EXPECT_EQ(announced.load(), static_cast<long long>(file->body.size()));
    EXPECT_FALSE(fs::exists(SegmentsRecordPath(request.path)));
    // Kept as a finished single transfer keeps it: asked again, a 304 reuses it.
    EXPECT_EQ(ReadFile(ResumeInfoPath(request.path)), file->etag + "\ncomplete\n");
}

TEST_F(SegmentedTest, OneConnectionForWhatRangesDoNotSuit) {
    const struct {
        const char* what;
        bool accept_ranges;
        std::string etag;
        long long size;
        int connections;
        int requests;
    } cases[] = {
        {"no ranges", false, "\"r1\"", small.segmented_from, 4, 1},
        {"a weak validator", true, "W/\"r1\"", small.segmented_from, 4, 1},
        {"a small file", true, "\"r1\"", small.segmented_from - 1, 4, 1},
        {"one connection asked for", true, "\"r1\"", small.segmented_from, 1, 1},
        // Ranges announced but answered with the whole file: the first
        // answer, the ranges tried, then the file on one connection.
        {"ranges announced, not served", true, "\"r1\"", small.segmented_from, 4, 6},
    };
    for (const auto& c : cases) {
        // A new object each time: the last case's answers may still be on
        // their way out.
        file = std::make_shared<RangedFile>();
        file->ignore_ranges = c.requests > 1;
        file->accept_ranges = c.accept_ranges;
        file->etag = c.etag;
        file->body = Random(c.size, 3);
        server.ServeRanged("/big.zip", file);
        ForgetDownload(request.path);
        const int before = static_cast<int>(server.HeadersOf("GET", "/big.zip").size());
        TransferOptions options = small;
        options.connections = c.connections;
        const DownloadResult r = Fetch(options);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.reason;
        EXPECT_TRUE(ReadFile(request.path) == file->body) << c.what;
        const int requests = static_cast<int>(server.HeadersOf("GET", "/big.zip").size()) - before;
        if (c.requests == 1) {
            EXPECT_EQ(requests, 1) << c.what;
        } else {
            // The ranges on their way when the first whole file came may or
            // may not have been asked.
            EXPECT_GE(requests, 3) << c.what;
            EXPECT_LE(requests, c.requests) << c.what;
        }
        EXPECT_FALSE(fs::exists(SegmentsRecordPath(request.path))) << c.what;
    }
}

TEST_F(SegmentedTest, ACancelledDownloadContinuesEveryRangeWhereItStopped) {
    file->pause_ms = 1000;
    std::atomic<bool> cancel{false};
    request.cancel = &cancel;
    // Cancelled once every range has a part on disk, as the record says.
    std::thread watcher = CancelWhen(cancel, [this] { return EveryRangeStarted(); });
    DownloadResult r = Fetch();
    watcher.join();
    ASSERT_TRUE(r.cancelled) << r.reason;
    const std::optional<SegmentsRecord> kept = ReadSegmentsRecord(request.path);
    ASSERT_TRUE(kept);
    const size_t asked_before = RangeStarts(server, "/big.zip").size();

    cancel = false;
    file->pause_ms = 0;
    r = Fetch();
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.resumed);
    EXPECT_TRUE(ReadFile(request.path) == file->body);
    // Each range was asked again from no earlier than the record had it.
    std::vector<long long> again = RangeStarts(server, "/big.zip");
    ASSERT_EQ(again.size(), asked_before + kept->ranges.size());
    for (const SegmentRange& range : kept->ranges) {
        const auto asked = std::find_if(again.begin(), again.end(), [&](long long start) {
            return start >= range.first + range.done && start <= range.last && start > range.first;
        });
        EXPECT_NE(asked, again.end()) << "range from " << range.first;
    }
}

TEST_F(SegmentedTest, ACutRangeIsWorthAnotherTryThatFinishesTheFile) {
    file->cut_once_after = 512 * 1024;
    DownloadResult r = Fetch();
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.transient) << r.reason;
    ASSERT_TRUE(ReadSegmentsRecord(request.path));
    r = Fetch();
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(ReadFile(request.path) == file->body);
}

TEST_F(SegmentedTest, AFileChangedOnTheHostStartsAgain) {
    file->pause_ms = 1000;
    std::atomic<bool> cancel{false};
    request.cancel = &cancel;
    std::thread watcher = CancelWhen(cancel, [this] { return received.load() >= 1 << 20; });
    ASSERT_TRUE(Fetch().cancelled);
    watcher.join();
    ASSERT_TRUE(ReadSegmentsRecord(request.path));
    // A new version under the same address: If-Range brings the whole file.
    // (The old one stays whole for answers still on their way.)
    file->pause_ms = 0;
    auto next = std::make_shared<RangedFile>();
    next->body = Random(file->body.size(), 99);
    next->etag = "\"r2\"";
    server.ServeRanged("/big.zip", next);
    file = next;
    cancel = false;
    DownloadResult r = Fetch();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.transient);
    EXPECT_EQ(r.reason.reason, Reason::wrong_resume);
    EXPECT_FALSE(fs::exists(request.path));
    EXPECT_FALSE(fs::exists(SegmentsRecordPath(request.path)));
    r = Fetch();
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(ReadFile(request.path) == file->body);
}

TEST_F(SegmentedTest, TheJoinedRangesMustMatchTheCatalogueHash) {
    request.sha256 = Sha256Hex(file->body);
    ASSERT_TRUE(Fetch().ok);
    ForgetDownload(request.path);
    request.sha256 = Sha256Hex("another file");
    const DownloadResult r = Fetch();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason.reason, Reason::hash_mismatch);
    EXPECT_FALSE(r.transient);
    EXPECT_FALSE(fs::exists(request.path));
    EXPECT_FALSE(fs::exists(SegmentsRecordPath(request.path)));
}

TEST_F(SegmentedTest, ARecordThatDoesNotFitTheFileIsNotContinued) {
    // A record naming another length than the file on disk: its bytes are
    // not trusted; the download starts again and ends whole.
    { std::ofstream(request.path, std::ios::binary) << "not the file"; }
    SegmentsRecord record{file->etag, static_cast<long long>(file->body.size()),
                          SplitIntoRanges(file->body.size(), 4)};
    record.ranges[0].done = 5;
    { std::ofstream(SegmentsRecordPath(request.path), std::ios::binary) << SegmentsRecordText(record); }
    DownloadResult r = Fetch();
    if (!r.ok) {
        EXPECT_TRUE(r.transient) << r.reason;
        r = Fetch();
    }
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(ReadFile(request.path) == file->body);
}

TEST_F(SegmentedTest, AKilledDownloadContinuesEveryRange) {
    file->pause_ms = 1000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CURL* curl = NewTransfer();
        DownloadFileFrom(curl, request, small);
        _exit(0);
    }
    // Killed once every range has a part on disk, as the record says.
    const bool every_range_started = WaitFor([this] { return EveryRangeStarted(); });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(every_range_started);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";
    const std::optional<SegmentsRecord> kept = ReadSegmentsRecord(request.path);
    ASSERT_TRUE(kept);

    file->pause_ms = 0;
    const size_t asked_before = RangeStarts(server, "/big.zip").size();
    const DownloadResult r = Fetch();
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(ReadFile(request.path) == file->body);
    const std::vector<long long> starts = RangeStarts(server, "/big.zip");
    ASSERT_EQ(starts.size(), asked_before + kept->ranges.size());
    for (const SegmentRange& range : kept->ranges)
        EXPECT_NE(std::find(starts.begin(), starts.end(), range.first + range.done), starts.end())
            << "range from " << range.first << " not continued at " << range.first + range.done;
}

}  // namespace
