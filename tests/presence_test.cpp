// The Discord client against a fake Discord: a Unix socket server in a
// temporary XDG_RUNTIME_DIR, driven step by step from the test thread.
#include "platform/message_box.h"
#include "presence/discord_ipc.h"
#include "presence/discord_register.h"
#include "presence/discord_rpc.h"
#include "presence/rich_presence.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using discord_ipc::EncodeFrame;
using discord_ipc::Event;
using discord_ipc::Frame;
using discord_ipc::FrameReader;
using discord_ipc::Opcode;

namespace {

constexpr const char* kAppId = "123456789012345678";
// Exact text the message sink must receive when the worker thread cannot be created. The
// thread-creation test compares it verbatim.
constexpr const char* kStartError =
    "Unable to initialize Discord Rich Presence. Make sure Discord is opened or try again.";
// Bound for anything the worker does "promptly": far above a working client
// on a loaded machine, so only a hang runs it out.
constexpr auto kPatience = 30s;

// Reads the whole file as raw bytes. A missing file gives an empty string, so the xdg-mime polling
// can treat "not written yet" the same as "empty".
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parses with an explicit length. On a parse error the document is not an object, which is why
// callers check IsObject before indexing into it.
rapidjson::Document ParseJson(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return doc;
}

// A READY dispatch carrying user id "42". OnReady records that id, and the tests compare against
// it.
std::string ReadyPayload() {
    return R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1,"user":{"id":"42","username":"tester",)"
           R"("discriminator":"0","avatar":"abc"}}})";
}

// -----------------------------------------------------------------------------
// The fake Discord
// -----------------------------------------------------------------------------
class FakeDiscord {
public:
    // Only stores the socket path; no socket exists until Listen.
    explicit FakeDiscord(fs::path path) : path_(std::move(path)) {}
    // Stop here means a test that leaves early through a failed ASSERT still closes both
    // descriptors and removes the socket file.
    ~FakeDiscord() { Stop(); }

    // Unlinking first lets Listen run again after Stop or on a stale file, since bind on an
    // existing path fails. The ASSERTs only return from Listen itself; gtest still records the
    // failure for the test.
    void Listen() {
        ::unlink(path_.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying at most size - 1 bytes keeps the zero terminator that addr{} put in place; a
        // longer path would be cut, not overrun.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
        ASSERT_EQ(listen(listener_, 4), 0);
    }

    // Discord going away: the connection and the listening socket close.
    void Stop() {
        // The connection is closed before the listener. Unlinking the path then makes the client's
        // next connect fail until Listen runs again, which is how the tests mimic Discord
        // quitting.
        CloseConnection();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        ::unlink(path_.c_str());
    }

    // Drops any previous connection first, so every Accept starts clean. Waits up to kPatience (30
    // s becomes 30000 ms for poll). Returns false on timeout or a failed accept4.
    bool Accept() {
        CloseConnection();
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) return false;
        conn_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A fresh reader, so bytes left half-parsed from the old connection are never joined to
        // the new one.
        reader_ = FrameReader();
        return conn_ >= 0;
    }

    void CloseConnection() {
        if (conn_ >= 0) close(conn_);
        conn_ = -1;
    }

    // MSG_NOSIGNAL turns a write to a closed client into an EPIPE error instead of a SIGPIPE that
    // would kill the test process. The ASSERT demands the whole buffer go out in one call.
    void Send(const std::string& bytes) {
        ASSERT_EQ(send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void SendFrame(Opcode op, const std::string& payload) { Send(EncodeFrame(op, payload)); }
    // Half-closes: the client sees end of stream while the fake can still read whatever the client
    // sends next.
    void CloseWriteSide() { shutdown(conn_, SHUT_WR); }

    // The next whole frame from the client; nullopt on timeout or end of stream.
    std::optional<Frame> ReadFrame() {
        // One deadline for the whole loop, so many partial reads together cannot exceed kPatience.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        Frame frame;
        // Frames already buffered are handed out before the socket is read again. Two frames
        // arriving in one recv are therefore returned by successive calls.
        while (reader_.Next(frame) != FrameReader::Result::Frame) {
            if (!WaitReadable(deadline)) return std::nullopt;
            char buffer[4096];
            const ssize_t n = recv(conn_, buffer, sizeof(buffer), 0);
            // Zero means the client closed its end; negative means an error. Both end the read
            // with nullopt.
            if (n <= 0) return std::nullopt;
            reader_.Feed(buffer, static_cast<size_t>(n));
        }
        return frame;
    }

    // The first raw bytes of the connection, unparsed.
    std::string ReadBytes(size_t count) {
        // Bypasses reader_ so the exact byte layout can be compared. recv never asks for more than
        // is still missing, which leaves later frames in the socket for ReadFrame. Fewer bytes
        // come back on timeout or close.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::string bytes;
        while (bytes.size() < count && WaitReadable(deadline)) {
            char buffer[4096];
            const ssize_t n = recv(conn_, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    // True when the client closes its end within the patience.
    bool SeesEndOfStream() {
        // Discards anything the client still sends and keeps reading. Only a 0 return or
        // ECONNRESET counts as the client closing. Other errors and the deadline give false.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (WaitReadable(deadline)) {
            char buffer[4096];
            const ssize_t n = recv(conn_, buffer, sizeof(buffer), 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
        return false;
    }

    // Sends pings as fast as the socket takes them and never reads the pongs,
    // until the client drops the connection (true) or the patience runs out.
    bool FloodPingsUntilDropped() {
        // Each ping is an 8-byte header plus a 1000-byte body, the same size the session test uses
        // for its output bound.
        const std::string ping = EncodeFrame(Opcode::Ping, std::string(1000, 'p'));
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // MSG_DONTWAIT makes a full socket buffer return EAGAIN instead of blocking the test
            // thread, because the client may stop reading and never free the buffer.
            const ssize_t n = send(conn_, ping.data(), ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            // With the buffer full, waits up to 50 ms for room. A hang-up or error reported here
            // means the client has closed.
            if (n < 0) {
                pollfd p{conn_, POLLOUT, 0};
                poll(&p, 1, 50);
                if (p.revents & (POLLHUP | POLLERR)) return true;
            }
        }
        return false;
    }

    // Accepts the client, checks its handshake and answers READY.
    void Greet() {
        ASSERT_TRUE(Accept());
        const std::optional<Frame> hello = ReadFrame();
        ASSERT_TRUE(hello);
        ASSERT_EQ(hello->opcode, static_cast<uint32_t>(Opcode::Handshake));
        SendFrame(Opcode::Frame, ReadyPayload());
    }

private:
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        // Rounds up to whole milliseconds, so a remainder under 1 ms still waits 1 ms rather than
        // spinning with a 0 timeout. A hang-up also makes poll return 1, and the following recv
        // then sees 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{conn_, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(left.count())) == 1;
    }

    // Path of the listening socket, unlinked on each Listen and Stop.
    fs::path path_;
    // The listening descriptor, or -1 while not listening.
    int listener_ = -1;
    // The accepted connection, or -1 when there is none. Every method that reads or writes uses
    // this one descriptor.
    int conn_ = -1;
    // Buffers partial frames between reads of one connection; Accept resets it.
    FrameReader reader_;
};

// Polls `done` every 10 ms until it holds or the patience runs out.
bool Eventually(const std::function<bool()>& done) {
    // `done` is checked before the first sleep, so a condition that already holds costs no wait.
    // After the deadline passes, it returns false without one more check.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What the library's callbacks saw; they run on the test thread inside
// Discord_RunCallbacks.
struct Seen {
    // User ids, one per ready callback, in call order.
    std::vector<std::string> ready_users;
    // Code and message of each disconnected callback.
    std::vector<std::pair<int, std::string>> disconnects;
};
// Global because the callbacks are plain function pointers with no user data. SetUp and each
// looped case reset it.
Seen seen;
// emplace_back builds a std::string from the pointer, so the record keeps its own copy of the
// characters.
void OnReady(const DiscordUser* user) { seen.ready_users.emplace_back(user->userId); }
void OnDisconnected(int code, const char* message) { seen.disconnects.emplace_back(code, message); }

// The environment a test process gives the client: a private runtime folder
// for the sockets, a private HOME for the registration and an xdg-mime on
// PATH that only records its arguments.
class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Absent variables are saved as nullopt, so TearDown can unset them instead of setting
        // them to an empty value.
        for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) {
            const char* value = std::getenv(name);
            saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        for (const char* sub : {"run", "home", "bin"}) fs::create_directories(dir_.path() / sub);
        const fs::path fake = dir_.path() / "bin" / "xdg-mime";
        // The fake xdg-mime discards its stderr and writes each argument on its own line to
        // $HOME/xdg-mime.args, replacing any earlier record. The register test waits for this
        // file.
        std::ofstream(fake) << "#!/bin/sh\nexec 2>/dev/null\nprintf '%s\\n' \"$@\" > \"$HOME/xdg-mime.args\"\n";
        // owner_all includes the execute bit, without which PATH lookup would skip the script.
        fs::permissions(fake, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
        const char* path = std::getenv("PATH");
        // The private bin goes in front, so the fake xdg-mime is found before any real one. If
        // PATH is unset, a minimal PATH is used.
        setenv("PATH", ((dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        // Captures each caption/text pair that would have gone to a message box, so tests can
        // count and compare them.
        SetMessageSink([this](const std::string& caption, const std::string& text) {
            messages_.emplace_back(caption, text);
        });
        Discord_Shutdown();  // a client some earlier test left running
        seen = Seen();
    }

    void TearDown() override {
        // The client stops before the sink is removed and the environment restored, while its
        // sockets and HOME are still the private ones.
        Discord_Shutdown();
        SetMessageSink(nullptr);
        for (const auto& [name, value] : saved_env_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    fs::path home() const { return dir_.path() / "home"; }
    // discord-ipc-N under the private runtime folder, the same names SocketPaths puts first when
    // XDG_RUNTIME_DIR is set.
    fs::path SocketPath(int index = 0) const { return dir_.path() / "run" / ("discord-ipc-" + std::to_string(index)); }

    // Root of the run, home and bin folders set up in SetUp.
    TempDir dir_;
    // Name and prior value of each variable SetUp overrides, in the order they were saved.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    // Caption/text pairs caught by the sink, in arrival order.
    std::vector<std::pair<std::string, std::string>> messages_;
};

}  // namespace

// -----------------------------------------------------------------------------
// Frames and sessions, without sockets
// -----------------------------------------------------------------------------
TEST(DiscordFrameReader, CutsStreamsIntoFramesAndRefusesOversizedOnes) {
    // An empty frame whose length field (bytes 4 to 7, after the 4-byte opcode) is overwritten
    // with one more than the limit.
    std::string header_too_long = EncodeFrame(Opcode::Frame, "");
    const uint32_t too_long = discord_ipc::kMaxPayloadSize + 1;
    std::memcpy(&header_too_long[4], &too_long, 4);  // little-endian host
    // Exactly at the limit, so it must still come out as a frame.
    const std::string largest(discord_ipc::kMaxPayloadSize, 'x');
    struct Case {
        const char* name;
        std::string stream;
        size_t chunk;  // bytes per Feed; 0 = all at once
        std::vector<std::pair<Opcode, std::string>> frames;
        bool error;
    };
    // The truncated cases must give neither frame nor error: 5 of 8 header bytes, or the 8-byte
    // header plus 4 of 7 payload bytes, just wait for more. After a bad length nothing is
    // returned, not even a good frame that follows. With chunk 3, the 9-byte ping comes out after
    // its third Feed, and the bad header is seen after that.
    const Case cases[] = {
        {"one frame", EncodeFrame(Opcode::Frame, "{}"), 0, {{Opcode::Frame, "{}"}}, false},
        {"two frames in one read", EncodeFrame(Opcode::Ping, "a") + EncodeFrame(Opcode::Close, "bc"), 0,
         {{Opcode::Ping, "a"}, {Opcode::Close, "bc"}}, false},
        {"byte by byte", EncodeFrame(Opcode::Frame, "{\"evt\":1}") + EncodeFrame(Opcode::Pong, ""), 1,
         {{Opcode::Frame, "{\"evt\":1}"}, {Opcode::Pong, ""}}, false},
        {"largest frame", EncodeFrame(Opcode::Frame, largest), 1000, {{Opcode::Frame, largest}}, false},
        {"truncated header", EncodeFrame(Opcode::Frame, "{}").substr(0, 5), 0, {}, false},
        {"truncated payload", EncodeFrame(Opcode::Frame, "{\"a\":1}").substr(0, 12), 0, {}, false},
        {"length over the limit", header_too_long, 0, {}, true},
        {"nothing after a bad length", header_too_long + EncodeFrame(Opcode::Frame, "{}"), 0, {}, true},
        {"good frame then bad length", EncodeFrame(Opcode::Ping, "p") + header_too_long, 3, {{Opcode::Ping, "p"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader;
        std::vector<std::pair<Opcode, std::string>> got;
        bool error = false;
        // A chunk of 0 means the whole stream in one Feed.
        const size_t chunk = c.chunk ? c.chunk : c.stream.size();
        // Feeding stops once an error is seen, as a caller would drop the connection.
        for (size_t at = 0; at < c.stream.size() && !error; at += chunk) {
            reader.Feed(c.stream.data() + at, std::min(chunk, c.stream.size() - at));
            Frame frame;
            FrameReader::Result r;
            // All frames are drained after each Feed, because one Feed can complete several.
            while ((r = reader.Next(frame)) == FrameReader::Result::Frame)
                got.emplace_back(static_cast<Opcode>(frame.opcode), frame.payload);
            // Whatever result ended the drain decides the error flag; any non-Frame, non-Error
            // result means the reader needs more bytes.
            error = r == FrameReader::Result::Error;
        }
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(error, c.error);
    }
}

// Concatenates `times` copies of `s`; zero times gives an empty string.
std::string Repeat(const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

TEST(DiscordSession, AnswersOrClosesOnWhatDiscordSends) {
    const std::string kPingBody(1000, 'p');
    // The number of whole pongs for a 1000-byte ping that fit the output bound. With the 8-byte
    // header, a bound of 10080 bytes would give 10080 / 1008 = 10.
    const size_t kFittingPongs = discord_ipc::kMaxPendingOutput / (discord_ipc::kHeaderSize + kPingBody.size());
    using K = Event::Kind;
    struct Case {
        const char* name;
        // When true, READY is fed first and its events cleared, so the case sees only what happens
        // after it.
        bool ready_first;
        std::string stream;
        // Expected return of Receive: true keeps the connection, false closes it.
        bool keep;
        std::vector<K> events;  // after the READY of ready_first
        // Exact bytes the session must append to `out` in reply.
        std::string reply;
    };
    // An error or Close before READY gives Errored; after READY it gives Disconnected. In the last
    // case the five extra pings find no room, so `out` holds exactly kFittingPongs pongs and
    // Receive returns false.
    const Case cases[] = {
        {"READY", false, EncodeFrame(Opcode::Frame, ReadyPayload()), true, {K::Ready}, ""},
        {"handshake refused", false,
         EncodeFrame(Opcode::Frame, R"({"evt":"ERROR","data":{"code":4000,"message":"bad id"}})"), false,
         {K::Errored}, ""},
        {"close before READY", false, EncodeFrame(Opcode::Close, R"({"code":4000,"message":"Invalid Client ID"})"),
         false, {K::Errored}, ""},
        {"ping", true, EncodeFrame(Opcode::Ping, "{\"n\":7}"), true, {}, EncodeFrame(Opcode::Pong, "{\"n\":7}")},
        {"close after READY", true, EncodeFrame(Opcode::Close, R"({"code":1000,"message":"bye"})"), false,
         {K::Disconnected}, ""},
        {"invalid JSON", true, EncodeFrame(Opcode::Frame, "{\"evt\":"), false, {K::Disconnected}, ""},
        {"JSON that is no object", true, EncodeFrame(Opcode::Frame, "[1,2]"), false, {K::Disconnected}, ""},
        {"unknown opcode", true, EncodeFrame(static_cast<Opcode>(9), "{}"), false, {K::Disconnected}, ""},
        {"handshake from Discord", true, EncodeFrame(Opcode::Handshake, "{}"), false, {K::Disconnected}, ""},
        {"answer to a command", true, EncodeFrame(Opcode::Frame, R"({"cmd":"SET_ACTIVITY","evt":null})"), true, {},
         ""},
        {"join event", true, EncodeFrame(Opcode::Frame, R"({"cmd":"DISPATCH","evt":"ACTIVITY_JOIN","data":{"secret":"s"}})"),
         true, {K::JoinGame}, ""},
        // Pongs the peer leaves unread stop at the bound: the connection goes.
        {"pings past the output bound", true, Repeat(EncodeFrame(Opcode::Ping, kPingBody), kFittingPongs + 5), false,
         {K::Disconnected}, Repeat(EncodeFrame(Opcode::Pong, kPingBody), kFittingPongs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per case, so no state carries over.
        discord_ipc::Session session(kAppId);
        std::string out;
        std::vector<Event> events;
        if (c.ready_first) {
            const std::string ready = EncodeFrame(Opcode::Frame, ReadyPayload());
            // An ASSERT inside the loop ends the whole test, not just this case.
            ASSERT_TRUE(session.Receive(ready.data(), ready.size(), out, events));
            events.clear();
        }
        // The whole stream goes in one Receive call, which must handle every frame it contains.
        EXPECT_EQ(session.Receive(c.stream.data(), c.stream.size(), out, events), c.keep);
        std::vector<K> kinds;
        for (const Event& e : events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.events);
        EXPECT_EQ(out, c.reply);
    }
}

TEST(DiscordPayloads, ActivityFieldsAreCutToDiscordsLimitsOnCharacterBoundaries) {
    // A two-byte UTF-8 character; 65 of them make 130 bytes, two over the 128-byte limit.
    const std::string e_acute = "\xC3\xA9";
    std::string many_accents;
    for (int i = 0; i < 65; ++i) many_accents += e_acute;
    struct Case {
        const char* name;
        std::string state;
        std::string expected;
    };
    // Ascii and two-byte text are cut at 128 bytes. With a leading "a", byte 128 would fall inside
    // the 64th character, so the cut backs off to 127 bytes: "a" plus 63 characters. Invalid or
    // unfinished UTF-8 drops the whole field.
    const Case cases[] = {
        {"short", "In menus", "In menus"},
        {"ascii over 128", std::string(130, 'a'), std::string(128, 'a')},
        {"two-byte characters over 128", many_accents, many_accents.substr(0, 128)},
        {"cut would split a character", "a" + many_accents, "a" + many_accents.substr(0, 126)},
        {"invalid byte", "ab\xFF", ""},
        {"unfinished sequence", "ab\xC3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-initialised, so every field except state is empty or zero.
        DiscordRichPresence p{};
        p.state = c.state.c_str();
        EXPECT_EQ(discord_ipc::CopyActivity(p).state, c.expected);
    }
}

TEST(DiscordPayloads, SetActivityCarriesPidActivityAndNonce) {
    DiscordRichPresence p{};
    p.state = "In menus";
    p.details = "Velmora";
    p.startTimestamp = 1700000000;
    p.largeImageKey = "logo";
    p.partyId = "party";
    p.partySize = 2;
    p.partyMax = 4;
    p.instance = 1;
    // pid 4242 and nonce 17 go in. The nonce comes back as the JSON string "17" and the pid as a
    // number.
    const auto doc = ParseJson(discord_ipc::SetActivityPayload(4242, discord_ipc::CopyActivity(p), 17));
    ASSERT_TRUE(doc.IsObject());
    EXPECT_STREQ(doc["cmd"].GetString(), "SET_ACTIVITY");
    EXPECT_STREQ(doc["nonce"].GetString(), "17");
    EXPECT_EQ(doc["args"]["pid"].GetInt(), 4242);
    const auto& a = doc["args"]["activity"];
    EXPECT_STREQ(a["state"].GetString(), "In menus");
    EXPECT_STREQ(a["details"].GetString(), "Velmora");
    EXPECT_EQ(a["timestamps"]["start"].GetInt64(), 1700000000);
    // endTimestamp stayed 0, so no end key appears; likewise no secret is set, so no secrets
    // object.
    EXPECT_FALSE(a["timestamps"].HasMember("end"));
    EXPECT_STREQ(a["assets"]["large_image"].GetString(), "logo");
    // The party size is the array [partySize, partyMax].
    EXPECT_EQ(a["party"]["size"][0].GetInt(), 2);
    EXPECT_EQ(a["party"]["size"][1].GetInt(), 4);
    EXPECT_TRUE(a["instance"].GetBool());
    EXPECT_FALSE(a.HasMember("secrets"));
}

// -----------------------------------------------------------------------------
// The client against the fake Discord
// -----------------------------------------------------------------------------
TEST_F(PresenceTest, HandshakeIsExactAndReadyAndPingAreAnswered) {
    FakeDiscord discord(SocketPath(3));  // not the first name: the client tries them all
    discord.Listen();
    DiscordEventHandlers handlers{};
    handlers.ready = OnReady;
    // Third argument 0: no protocol registration, so this test writes nothing under HOME.
    Discord_Initialize(kAppId, &handlers, 0, nullptr);
    ASSERT_TRUE(discord.Accept());

    // 40 bytes: 20 for the text before the id, 18 digits, and 2 closing characters.
    const std::string json = std::string("{\"v\":1,\"client_id\":\"") + kAppId + "\"}";
    // Header is opcode 0 as four zero bytes, then the length as a little-endian uint32. 40 fits in
    // the first byte, so 40, 0, 0, 0, and then the JSON: 48 bytes in all.
    const std::string expected = std::string("\0\0\0\0", 4) + static_cast<char>(json.size()) + std::string(3, '\0') + json;
    // Asking for exactly 48 bytes leaves the pong in the socket for ReadFrame.
    EXPECT_EQ(discord.ReadBytes(expected.size()), expected);

    discord.SendFrame(Opcode::Frame, ReadyPayload());
    discord.SendFrame(Opcode::Ping, "{\"nonce\":\"p1\"}");
    const std::optional<Frame> pong = discord.ReadFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, static_cast<uint32_t>(Opcode::Pong));
    // The pong echoes the ping's payload byte for byte.
    EXPECT_EQ(pong->payload, "{\"nonce\":\"p1\"}");

    // READY came before the ping, so its event is queued by now.
    Discord_RunCallbacks();
    EXPECT_EQ(seen.ready_users, std::vector<std::string>{"42"});
}

TEST_F(PresenceTest, APeerThatFloodsPingsAndNeverReadsIsDroppedAndFoundAgain) {
    FakeDiscord discord(SocketPath());
    discord.Listen();
    Discord_Initialize(kAppId, nullptr, 0, nullptr);
    discord.Greet();
    // The client must close the connection rather than queue pongs the peer never reads.
    EXPECT_TRUE(discord.FloodPingsUntilDropped()) << "the pongs would pile up without end";
    // Accept closes the flooded connection first, then waits for the client's next attempt.
    discord.Greet();  // a fresh connection afterwards
}

TEST_F(PresenceTest, APeerThatNeverAnswersTheHandshakeIsLeftAndTriedAgain) {
    FakeDiscord discord(SocketPath());
    discord.Listen();
    DiscordEventHandlers handlers{};
    handlers.ready = OnReady;
    // READY must arrive within 300 ms; this fake sends nothing, so the client has to give up on
    // its own.
    Discord_InitializeWith(kAppId, &handlers, 0, {.handshake_timeout = std::chrono::milliseconds(300), .start_thread = {}});
    ASSERT_TRUE(discord.Accept());
    const std::optional<Frame> hello = discord.ReadFrame();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->opcode, static_cast<uint32_t>(Opcode::Handshake));
    // Reads past any further bytes until the client closes, within kPatience.
    EXPECT_TRUE(discord.SeesEndOfStream()) << "a silent peer would hold the client for good";

    // Discord has come round by the next attempt: that one gets READY.
    discord.Greet();
    // Callbacks only run inside Discord_RunCallbacks, so it has to be called on each poll.
    Eventually([] {
        Discord_RunCallbacks();
        return !seen.ready_users.empty();
    });
    EXPECT_EQ(seen.ready_users, std::vector<std::string>{"42"});
}

TEST_F(PresenceTest, ASocketOwnedByAnotherUserGetsNoHandshake) {
    FakeDiscord discord(SocketPath());
    discord.Listen();
    // Expects a peer uid one above this process's own, so the socket, created by this process,
    // belongs to the wrong user.
    Discord_InitializeWith(kAppId, nullptr, 0, {.peer_uid = static_cast<long>(getuid()) + 1, .start_thread = {}});
    ASSERT_TRUE(discord.Accept());
    // The client must close without sending a single byte.
    EXPECT_EQ(discord.ReadBytes(1), "") << "the client must hang up without a word";
    EXPECT_TRUE(discord.SeesEndOfStream()) << "the client keeps the connection open";
}

TEST_F(PresenceTest, NoDiscordCostsNoDelayAndALateOneIsFoundAndRefound) {
    // How quick the start is belongs to presence_bench; here it returns at
    // all while nobody listens (the connecting is the worker's).
    const auto started = std::chrono::steady_clock::now();
    StartRichPresence();
    // Only bounds the call by kPatience; the real timing is measured elsewhere.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
    // No Discord listening is not an error the user is shown.
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(Discord_IsRunning());

    FakeDiscord discord(SocketPath());
    discord.Listen();
    // Listening starts only after StartRichPresence, so this connection comes from a retry of the
    // worker.
    ASSERT_TRUE(discord.Accept()) << "no connection within the backoff";
    const std::optional<Frame> hello = discord.ReadFrame();
    ASSERT_TRUE(hello);
    EXPECT_STREQ(ParseJson(hello->payload)["client_id"].GetString(), VELMORA_APP_ID);
    discord.SendFrame(Opcode::Frame, ReadyPayload());

    // Discord quits and comes back: the client finds the new socket.
    discord.Stop();
    discord.Listen();
    ASSERT_TRUE(discord.Accept()) << "no reconnection";
    const std::optional<Frame> again = discord.ReadFrame();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->opcode, static_cast<uint32_t>(Opcode::Handshake));
}

TEST_F(PresenceTest, PresenceQueuedBeforeConnectingIsSentAfterReadyClearedAndResentAfterAReconnect) {
    // Started before anything listens, so the update below has to wait for a connection.
    Discord_Initialize(kAppId, nullptr, 0, nullptr);
    DiscordRichPresence p{};
    p.state = "In menus";
    Discord_UpdatePresence(&p);

    FakeDiscord discord(SocketPath());
    discord.Listen();
    discord.Greet();
    // The first frame after READY is the queued SET_ACTIVITY.
    const std::optional<Frame> set = discord.ReadFrame();
    ASSERT_TRUE(set);
    const auto doc = ParseJson(set->payload);
    ASSERT_TRUE(doc.IsObject()) << set->payload;
    EXPECT_STREQ(doc["cmd"].GetString(), "SET_ACTIVITY");
    // The pid sent is this process's, because the client runs in-process.
    EXPECT_EQ(doc["args"]["pid"].GetInt(), static_cast<int>(getpid()));
    EXPECT_STREQ(doc["args"]["activity"]["state"].GetString(), "In menus");
    ASSERT_TRUE(doc["nonce"].IsString());

    Discord_ClearPresence();
    const std::optional<Frame> clear = discord.ReadFrame();
    ASSERT_TRUE(clear);
    const auto cleared = ParseJson(clear->payload);
    ASSERT_TRUE(cleared.IsObject()) << clear->payload;
    EXPECT_STREQ(cleared["cmd"].GetString(), "SET_ACTIVITY");
    EXPECT_EQ(cleared["args"]["pid"].GetInt(), static_cast<int>(getpid()));
    // Clearing sends SET_ACTIVITY with no activity key rather than some other command.
    EXPECT_FALSE(cleared["args"].HasMember("activity"));
    // Each command gets its own nonce.
    EXPECT_STRNE(cleared["nonce"].GetString(), doc["nonce"].GetString());

    // Discord forgets activities with the connection: after a restart the
    // latest one is sent again.
    discord.Stop();
    discord.Listen();
    discord.Greet();
    const std::optional<Frame> resent = discord.ReadFrame();
    ASSERT_TRUE(resent);
    const auto again = ParseJson(resent->payload);
    ASSERT_TRUE(again.IsObject()) << resent->payload;
    EXPECT_STREQ(again["cmd"].GetString(), "SET_ACTIVITY");
    // The latest presence is the cleared one, so the resend also has no activity.
    EXPECT_FALSE(again["args"].HasMember("activity"));
}

TEST_F(PresenceTest, StopWhileConnectedClosesTheSocketAndJoinsPromptly) {
    FakeDiscord discord(SocketPath());
    discord.Listen();
    StartRichPresence();
    discord.Greet();
    // A ping answered proves the worker is done with the handshake and back in its wait.
    discord.SendFrame(Opcode::Ping, "{}");
    ASSERT_TRUE(discord.ReadFrame());  // the worker is idle in its wait now

    // The connected worker waits without a time limit: only its wake-up can
    // end that wait, so a stop that returns at all was heard.
    const auto started = std::chrono::steady_clock::now();
    StopRichPresence();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience);
    EXPECT_FALSE(Discord_IsRunning());
    EXPECT_TRUE(discord.SeesEndOfStream());
}

TEST_F(PresenceTest, MalformedFramesFromDiscordCloseTheConnection) {
    std::string too_long = EncodeFrame(Opcode::Frame, "");
    // One byte over 64 KiB, the payload limit this test assumes.
    const uint32_t length = 64 * 1024 + 1;
    std::memcpy(&too_long[4], &length, 4);
    struct Case {
        const char* name;
        std::string bytes;
        bool close_write;  // Discord stops sending after the bytes
    };
    // The truncated header only becomes an error when the stream ends, hence close_write. The
    // others are rejected as soon as they arrive.
    const Case cases[] = {
        {"length over 64 KiB", too_long, false},
        {"truncated header", EncodeFrame(Opcode::Frame, "{}").substr(0, 5), true},
        {"invalid JSON", EncodeFrame(Opcode::Frame, "{\"cmd\":\"DISPATCH\","), false},
        {"unknown opcode", EncodeFrame(static_cast<Opcode>(77), "{}"), false},
    };
    // One listener serves every case; each Greet accepts a new connection.
    FakeDiscord discord(SocketPath());
    discord.Listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        DiscordEventHandlers handlers{};
        handlers.disconnected = OnDisconnected;
        Discord_Initialize(kAppId, &handlers, 0, nullptr);
        discord.Greet();
        discord.Send(c.bytes);
        if (c.close_write) discord.CloseWriteSide();
        EXPECT_TRUE(discord.SeesEndOfStream());
        Discord_RunCallbacks();
        // Exactly one disconnected callback per bad frame.
        EXPECT_EQ(seen.disconnects.size(), 1u);
        // A bad frame drops only the connection; the client keeps running until Shutdown.
        EXPECT_TRUE(Discord_IsRunning());
        // Shutdown before the next case, so each case starts its own client.
        Discord_Shutdown();
    }
}

TEST_F(PresenceTest, AWorkerThatCannotBeCreatedIsReportedAndTheLauncherGoesOn) {
    // The worker's thread cannot be started, as when the process is out of threads.
    StartRichPresence({.start_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }});
    // The failure is reported once through the message sink, with caption "ERROR!".
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].first, "ERROR!");
    EXPECT_EQ(messages_[0].second, kStartError);
    EXPECT_FALSE(Discord_IsRunning());
    // Calling stop after a failed start must still work.
    StopRichPresence();  // the shell's shut-down still calls it

    // The failure does not stick: the next start runs normally.
    StartRichPresence();
    EXPECT_TRUE(Discord_IsRunning());
    // The successful restart shows no further message.
    EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(PresenceTest, AutoRegisterWritesTheDesktopEntryAndCallsXdgMime) {
    struct Case {
        const char* id;
        int auto_register;
        bool registered;
    };
    // An id containing path parts must write nothing at all, not even the .local folder.
    const Case cases[] = {
        {kAppId, 1, true},
        {kAppId, 0, false},
        {"12/../../evil", 1, false},  // never a path outside the folder
    };
    const fs::path apps = home() / ".local/share/applications";
    const fs::path args_file = home() / "xdg-mime.args";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " auto_register=" + std::to_string(c.auto_register));
        // Both outputs are removed each case, so a result cannot carry over from the case before.
        fs::remove_all(home() / ".local");
        fs::remove(args_file);
        // Registration is complete once Shutdown returns; only xdg-mime, checked further down, is
        // waited for.
        Discord_Initialize(c.id, nullptr, c.auto_register, nullptr);
        Discord_Shutdown();
        const fs::path entry = apps / (std::string("discord-") + c.id + ".desktop");
        if (!c.registered) {
            EXPECT_FALSE(fs::exists(home() / ".local"));
            continue;
        }
        ASSERT_TRUE(fs::exists(entry));
        const std::string text = ReadFile(entry);
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        // Each expected line is searched with its newlines, so a key cannot match as part of
        // another line.
        for (const std::string& line :
             {std::string("[Desktop Entry]\n"), "\nExec=" + DesktopExecArgument(exe) + " %u\n",
              std::string("\nType=Application\n"), std::string("\nNoDisplay=true\n"),
              std::string("\nCategories=Discord;Games;\n"), "\nMimeType=x-scheme-handler/discord-" + std::string(c.id) + ";\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line;

        // xdg-mime runs on its own; wait for its record (bounded).
        Eventually([&] { return !ReadFile(args_file).empty(); });
        // One argument per line: "default", the entry's file name, then the scheme's MIME type.
        EXPECT_EQ(ReadFile(args_file), "default\ndiscord-" + std::string(c.id) + ".desktop\nx-scheme-handler/discord-" +
                                           std::string(c.id) + "\n");
    }
}

TEST(DiscordRegister, ExecArgumentFollowsTheDesktopEntryQuotingRules) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/velmora/velmora-launcher", "/opt/velmora/velmora-launcher"},
        {"/home/a b/launcher", "\"/home/a b/launcher\""},
        {"/x/it's", "\"/x/it's\""},
        {"/x/$HOME", "\"/x/\\\\$HOME\""},        // quoted \$, then the string escape of '\'
        {"/x/a\\b", "\"/x/a\\\\\\\\b\""},         // a literal backslash becomes four
        {"/x/say\"hi\"", "\"/x/say\\\\\"hi\\\\\"\""},
        {"/x/100%", "/x/100%%"},
        {"/x/a b%", "\"/x/a b%%\""},
        {"/x/new\nline", "\"/x/new\\nline\""},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopExecArgument(c.path), c.expected) << c.path;
}

// Where the client looks for Discord: the runtime folder (or the temporary
// one), then where the Flatpak and Snap builds of Discord listen.
TEST(DiscordSocketPaths, RuntimeFolderThenFlatpakThenSnap) {
    const struct {
        std::map<std::string, std::string> env;
        std::string root;
    } cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, "/run/user/1000"},
        {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp/"}}, "/var/tmp"},
        {{{"TEMP", "/t"}}, "/t"},
        {{}, "/tmp"},
    };
    for (const auto& c : cases) {
        const auto paths = discord_ipc::SocketPaths([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        // 30 paths: indices 0 to 9 in each of three families, root first, then Flatpak, then Snap.
        ASSERT_EQ(paths.size(), 30u) << c.root;
        for (int i = 0; i < 10; ++i) {
            const std::string n = "/discord-ipc-" + std::to_string(i);
            EXPECT_EQ(paths[i], c.root + n);
            EXPECT_EQ(paths[10 + i], c.root + "/app/com.discordapp.Discord" + n);
            EXPECT_EQ(paths[20 + i], c.root + "/snap.discord" + n);
        }
    }
    // A runtime folder so long that the Flatpak and Snap names no longer fit
    // a socket address: only what fits is tried.
    const std::string deep = "/" + std::string(80, 'd');
    const auto paths = discord_ipc::SocketPaths([&](const char* name) -> const char* {
        return std::string(name) == "XDG_RUNTIME_DIR" ? deep.c_str() : nullptr;
    });
    ASSERT_EQ(paths.size(), 10u);
    EXPECT_EQ(paths.back(), deep + "/discord-ipc-9");
}
