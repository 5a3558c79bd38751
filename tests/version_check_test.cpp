// The engine version check against a local HTTP server.
#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/tasks.h"
#include "engine/version_check.h"
#include "screens/engine_version_line.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Serves /engine/build_version.h with a body and status the test sets.
class HeaderServer {
public:
    HeaderServer() {
        server_.Get("/engine/build_version.h", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = status;
            res.set_content(body, "text/plain");
        });
        server_.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(redirect_to); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~HeaderServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path = "/engine/build_version.h") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::string body;
    int status = 200;
    std::string redirect_to;  // where /redirect sends the client
    std::atomic<int> hits{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A socket listening on an ephemeral port of the loopback address; sets `port`.
int ListenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "cannot listen on the loopback address";
    port = ntohs(a.sin_port);
    return fd;
}

// Listens on the loopback address and never accepts: the kernel completes the
// handshake, so a client connects and then waits for an answer that never comes.
class SilentServer {
public:
    SilentServer() : fd_(ListenOnLoopback(port_)) {}
    ~SilentServer() { close(fd_); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/engine/build_version.h"; }

private:
    int port_ = 0;  // set by the listening socket's start, so before it
    int fd_ = -1;
};

// Accepts every connection, keeps its first byte and closes it: shows whether
// a client connected at all, and whether it spoke TLS (a handshake record
// starts with 0x16) or waited for a greeting (FTP, which gets none).
class ByteListener {
public:
    ByteListener() : fd_(ListenOnLoopback(port_)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                ++connections;
                pollfd q{c, POLLIN, 0};
                unsigned char byte = 0;
                if (poll(&q, 1, 2000) > 0 && recv(c, &byte, 1, 0) == 1) first_byte = byte;
                close(c);
            }
        });
    }
    ~ByteListener() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string Url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/engine/build_version.h";
    }

    std::atomic<int> connections{0};
    std::atomic<int> first_byte{-1};

private:
    int port_ = 0;  // set by the listening socket's start, so before it
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Nothing listens on port 1 of the loopback address.
const char* const kNoServer = "http://127.0.0.1:1/engine/build_version.h";

struct FetchCase {
    const char* what;
    std::string body;
    int status;
    std::string expected;
};

TEST(FetchLatestVersion, TakesTenBytesAfterTheNameAndItsTwoFollowers) {
    const FetchCase cases[] = {
        {"padded line", "#define GAME_VERSION \"1.6.02\"   \n", 200, "1.6.02"},
        {"tabs", "#define GAME_VERSION\t\"2.1.314\"\t\t", 200, "2.1.314"},
        {"line break kept", "#define GAME_VERSION \"1.6.02\"\r\n#define X", 200, "1.6.02\r\n#"},
        {"first occurrence counts", "GAME_VERSION \"1.6.03\"   \nGAME_VERSION \"9.9.99\"   ", 200, "1.6.03"},
        {"body ends early", "x GAME_VERSION \"1.6", 200, "1.6"},
        {"no name", "#define ENGINE_VERSION \"1.6.02\"   ", 200, ""},
        {"shorter than the name", "GAME_VER", 200, ""},
        {"name ends the body", "#define GAME_VERSION", 200, ""},
        {"one byte after the name", "#define GAME_VERSION ", 200, ""},
        {"404 page", "<html>Not Found</html>", 404, ""},
        {"error page counts as a body", "GAME_VERSION \"7.7.77\"   ", 500, "7.7.77"},
    };
    HeaderServer server;
    for (const FetchCase& c : cases) {
        server.body = c.body;
        server.status = c.status;
        EXPECT_EQ(FetchLatestVersion(server.Url(), " \"\t"), c.expected) << c.what;
    }
    EXPECT_EQ(FetchLatestVersion(kNoServer, " \"\t"), "");
}

// The version header is small: a body past 64 KiB fails the request, whether
// its length is announced or it streams without end.
TEST(FetchLatestVersion, ABodyPastItsBoundFailsTheRequest) {
    const std::string line = "#define GAME_VERSION \"1.6.02\"   \n";
    const struct {
        const char* what;
        size_t size;
        std::string expected;
    } cases[] = {
        {"exactly the bound", kMaxVersionBodyBytes, "1.6.02"},
        {"one byte more", kMaxVersionBodyBytes + 1, ""},
        {"a megabyte", 1 << 20, ""},
    };
    HeaderServer server;
    for (const auto& c : cases) {
        server.body = line + std::string(c.size - line.size(), ' ');
        EXPECT_EQ(FetchLatestVersion(server.Url(), " \"\t"), c.expected) << c.what;
    }

    // No length announced, and more bytes for as long as the client reads.
    constexpr size_t kStreamLimit = 32u << 20;
    std::atomic<size_t> sent{0};
    httplib::Server endless;
    endless.Get("/engine/build_version.h", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            const std::string block = sent == 0 ? line + std::string(16384 - line.size(), ' ') : std::string(16384, ' ');
            if (sent >= kStreamLimit || !sink.write(block.data(), block.size())) return false;
            sent += block.size();
            return true;
        });
    });
    const int port = endless.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { endless.listen_after_bind(); });
    while (!endless.is_running()) std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/engine/build_version.h";
    EXPECT_EQ(FetchLatestVersion(url, " \"\t"), "");
    endless.stop();
    thread.join();
    EXPECT_LT(sent.load(), kStreamLimit) << "the whole stream was read";
}

// The version check is made under the launcher's HTTP policy: only http and
// https, for the address in launcher.ini and for every redirect it leads to.
// Anything else is not asked at all and reads as a failed check.
TEST(FetchLatestVersion, OnlyHttpAndHttpsAreAskedAlsoAfterARedirect) {
    TempGameFolder game;
    game.Write("build_version.h", "#define GAME_VERSION \"6.6.66\"   \n");
    const std::string local_file = "file://" + game.Path("build_version.h");
    HeaderServer server;
    server.body = "#define GAME_VERSION \"1.6.02\"   \n";
    ByteListener other;
    const struct {
        const char* what;
        std::string address;
        std::string redirect_to;  // where the local server's /redirect sends it
        std::string expected;
        int connections;  // made to the other listener
    } cases[] = {
        {"http", server.Url(), "", "1.6.02", 0},
        {"redirect to http", server.Url("/redirect"), server.Url(), "1.6.02", 0},
        {"file", local_file, "", "", 0},
        {"FILE in capitals", "FILE://" + game.Path("build_version.h"), "", "", 0},
        {"ftp", other.Url("ftp"), "", "", 0},
        {"redirect to file", server.Url("/redirect"), local_file, "", 0},
        {"redirect to ftp", server.Url("/redirect"), other.Url("ftp"), "", 0},
        // No certificate here: the handshake fails, but it is made.
        {"https", other.Url("https"), "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.redirect_to = c.redirect_to;
        other.connections = 0;
        other.first_byte = -1;
        EXPECT_EQ(FetchLatestVersion(c.address, " \"\t"), c.expected);
        EXPECT_EQ(other.connections.load(), c.connections);
    }
    EXPECT_EQ(other.first_byte.load(), 0x16) << "https spoke TLS";
}

class VersionLineTest : public ::testing::Test {
protected:
    std::string Label() const { return LookupText("ui_launcher_engine_version_text"); }
    // The launcher's check, from its start on a worker to its answer on the frame.
    static void CheckOnce() {
        StartVersionCheck();
        Tasks::WaitForWorkers();
        Tasks::DrainFrameTasks();
    }
    TempGameFolder game;
    HeaderServer server;
};

struct LineCase {
    const char* what;
    std::string installed;
    std::string served;
    bool disable_check;
    bool latest;
    ImVec4 colour;
};

TEST_F(VersionLineTest, ColourAndTextFollowTheVerdict) {
    const ImVec4 white(1, 1, 1, 1), green(0.2f, 0.8f, 0.2f, 1), red(1, 0, 0, 1);
    const LineCase cases[] = {
        {"latest", "1.6.02", "#define GAME_VERSION \"1.6.02\"    ", false, true, green},
        {"older", "1.6.02", "#define GAME_VERSION \"1.6.03\"    ", false, false, red},
        {"line break", "1.6.02", "#define GAME_VERSION \"1.6.02\"\n#define", false, false, red},
        {"verdict off", "1.6.02", "#define GAME_VERSION \"1.6.03\"    ", true, false, white},
    };
    launcher_settings.engine_version_link = server.Url();
    for (const LineCase& c : cases) {
        StartAfresh("engine/version_check");
        server.body = c.served;
        launcher_settings.disable_check_version = c.disable_check;
        engine_version = c.installed;
        CheckOnce();
        EXPECT_EQ(version_is_latest, c.latest) << c.what;
        EXPECT_TRUE(version_checked);

        const EngineVersionLine line = ComposeEngineVersionLine();
        EXPECT_EQ(line.colour.x, c.colour.x) << c.what;
        EXPECT_EQ(line.colour.y, c.colour.y) << c.what;
        EXPECT_EQ(line.colour.z, c.colour.z) << c.what;
        std::string expected = Label() + c.installed;
        if (!c.disable_check) {
            expected += " " + (c.latest ? LookupText("ui_launcher_engine_version_actual_text") : latest_version_text);
        }
        EXPECT_EQ(line.text, ToUtf8(expected)) << c.what;
    }
    EXPECT_EQ(server.hits, 4) << "the request is made even with the verdict off";
    // The red line names the latest version, line-break bytes and all.
    StartAfresh("engine/version_check");
    server.body = "#define GAME_VERSION \"1.6.02\"\n#define";
    engine_version = "1.6.02";
    CheckOnce();
    EXPECT_EQ(latest_version_text, "(Last version: 1.6.02\n#d)");
}

TEST_F(VersionLineTest, RunsOncePerProcessWithoutEngineOrNetwork) {
    launcher_settings.engine_version_link = server.Url();
    server.body = "#define GAME_VERSION \"1.6.02\"    ";
    for (int frame = 0; frame < 3; ++frame) UpdateEngineVersion();
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    UpdateEngineVersion();
    Tasks::WaitForWorkers();
    EXPECT_EQ(server.hits, 1);
    EXPECT_EQ(engine_version, "");
    EXPECT_FALSE(version_is_latest);
    EXPECT_EQ(latest_version_text, "(Last version: 1.6.02)");

    // Nothing to compare on either side: both empty, so "latest".
    StartAfresh("engine/version_check");
    launcher_settings.engine_version_link = kNoServer;
    UpdateEngineVersion();
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    EXPECT_TRUE(version_checked);
    EXPECT_TRUE(version_is_latest);
    EXPECT_EQ(latest_version_text, "(Last version: )");
    EXPECT_EQ(VersionCheckState().phase, JobPhase::failed);
    EXPECT_TRUE(VersionCheckState().failure);
}

bool IsCheckingLine(const EngineVersionLine& line) {
    return line.text.find(ToUtf8(LookupText("ui_launcher_engine_version_checking_text"))) != std::string::npos &&
           line.colour.x == line.colour.y && line.colour.y == line.colour.z;  // neutral grey, no verdict colour
}

TEST_F(VersionLineTest, VerdictArrivesThroughTheFrameQueue) {
    launcher_settings.engine_version_link = server.Url();
    server.body = "#define GAME_VERSION \"1.6.02\"    ";
    engine_version = "1.6.02";
    UpdateEngineVersion();
    EXPECT_FALSE(version_checked);
    EXPECT_TRUE(IsCheckingLine(ComposeEngineVersionLine()));

    // The answer waits in the queue until a frame drains it: no worker writes
    // the screen's state.
    Tasks::WaitForWorkers();
    EXPECT_FALSE(version_checked);
    EXPECT_TRUE(IsCheckingLine(ComposeEngineVersionLine()));
    // The job's record is final before its verdict reaches the frame.
    EXPECT_EQ(VersionCheckState().phase, JobPhase::done);
    EXPECT_EQ(VersionCheckState().latest, "1.6.02");
    EXPECT_EQ(Tasks::DrainFrameTasks(), 1u);
    EXPECT_TRUE(version_checked);
    const EngineVersionLine line = ComposeEngineVersionLine();
    EXPECT_FALSE(IsCheckingLine(line));
    EXPECT_EQ(line.colour.y, 0.8f) << "green";
    EXPECT_EQ(line.colour.x, 0.2f) << "green";

    // Turning the verdict off shows the white line whether or not the check ran.
    launcher_settings.disable_check_version = true;
    StartAfresh("engine/version_check");
    engine_version = "1.6.02";
    UpdateEngineVersion();
    EXPECT_EQ(ComposeEngineVersionLine().text, ToUtf8(Label() + "1.6.02"));
}

TEST_F(VersionLineTest, SilentServerLeavesTheLineCheckingUntilCancelled) {
    SilentServer silent;
    launcher_settings.engine_version_link = silent.Url();
    engine_version = "1.6.02";
    for (int frame = 0; frame < 3; ++frame) UpdateEngineVersion();
    EXPECT_EQ(Tasks::RunningWorkers(), 1u) << "one request per process";
    EXPECT_TRUE(IsCheckingLine(ComposeEngineVersionLine()));

    // Shut-down cancels the request: the worker returns promptly instead of
    // holding the process end for the stall limit.
    CancelVersionCheck();
    // Half the stall limit: a worker still running then was not cancelled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Tasks::RunningWorkers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Tasks::RunningWorkers(), 0u) << "the cancelled request still runs";
    EXPECT_EQ(VersionCheckState().phase, JobPhase::cancelled);
    Tasks::DrainFrameTasks();
    EXPECT_TRUE(version_checked);
    const EngineVersionLine line = ComposeEngineVersionLine();
    EXPECT_EQ(line.text, ToUtf8(Label() + "1.6.02 (Last version: )"));
    EXPECT_EQ(line.colour.x, 1.0f) << "red: the failed check";
    EXPECT_EQ(line.colour.y, 0.0f);
}

}  // namespace
