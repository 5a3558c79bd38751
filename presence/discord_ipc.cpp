/*
 * Implements the client side of a local socket protocol: it lists candidate socket paths, packs
 * and unpacks frames made of two little-endian 32-bit words (opcode, then payload length) followed
 * by the payload, builds the JSON payloads, and runs a Session that turns received bytes into
 * events. The caller sends HandshakeFrame() first, then passes each chunk it reads to
 * Session::Receive. Receive feeds a FrameReader, handles every complete frame, appends any reply
 * frames to `out` and any events to `events`, and returns false once the session has closed. A
 * closed session stays closed, so the connection must be replaced rather than reused.
 */
#include "presence/discord_ipc.h"

#include "presence/discord_types.h"

#include <sys/un.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// Index of this file
// [SECTION] Frames
// [SECTION] Outgoing payloads
// [SECTION] Session

namespace discord_ipc {

// Uses the first non-empty variable among XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP as the root, or
// "/tmp" if none is set, and strips trailing slashes but leaves a lone "/". It yields up to 30
// paths: ten numbered sockets in the root, then ten in each of the two subdirectories. Example:
// XDG_RUNTIME_DIR="/run/user/1000/" gives "/run/user/1000/discord-ipc-0" first and
// "/run/user/1000/snap.discord/discord-ipc-9" last.
std::vector<std::string> SocketPaths(const std::function<const char*(const char*)>& env) {
    const char* base = nullptr;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        const char* value = env(name);
        if (value && *value) {
            base = value;
            break;
        }
    }
    std::string root = base ? base : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::vector<std::string> paths;
    for (const char* sub : {"", "/app/com.discordapp.Discord", "/snap.discord"}) {
        for (int i = 0; i < 10; ++i) {
            std::string path = root + sub + "/discord-ipc-" + std::to_string(i);
            // Strictly less than sun_path's size, so the terminating NUL still fits; a path that
            // is too long is dropped, not cut short.
            if (path.size() < sizeof(sockaddr_un::sun_path)) paths.push_back(std::move(path));
        }
    }
    return paths;
}

// -----------------------------------------------------------------------------
// [SECTION] Frames
// -----------------------------------------------------------------------------
namespace {

// Appends the least significant byte first: 0x01020304 is appended as 04 03 02 01.
void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The inverse of PutLe32, reading from p[3] down to p[0]. The unsigned char cast stops a byte such
// as 0xFF from sign-extending into the higher bits.
uint32_t GetLe32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

// The header holds the opcode and then the payload's byte length. No check against kMaxPayloadSize
// is made here.
std::string EncodeFrame(Opcode opcode, std::string_view payload) {
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    PutLe32(out, static_cast<uint32_t>(opcode));
    PutLe32(out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

// Once broken, the reader ignores all input. It compacts only when at least half of the buffer has
// already been handed out. Example: with 100 bytes held and 60 consumed, those 60 are erased
// before the new data is appended.
void FrameReader::Feed(const char* data, size_t size) {
    if (broken_ || size == 0) return;
    // Drop what has been handed out before growing, so a long-lived
    // connection does not keep every byte it ever received.
    if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    buffer_.append(data, size);
}

// The declared length is checked before waiting for the payload, so a length above kMaxPayloadSize
// fails at once instead of buffering bytes that will never form a valid frame. The Error result is
// sticky: every later call returns Error as well.
FrameReader::Result FrameReader::Next(Frame& out) {
    if (broken_) return Result::Error;
    const size_t available = buffer_.size() - consumed_;
    if (available < kHeaderSize) return Result::NeedMore;
    const char* head = buffer_.data() + consumed_;
    const uint32_t length = GetLe32(head + 4);
    if (length > kMaxPayloadSize) {
        broken_ = true;
        buffer_.clear();
        consumed_ = 0;
        return Result::Error;
    }
    if (available < kHeaderSize + length) return Result::NeedMore;
    out.opcode = GetLe32(head);
    out.payload.assign(head + kHeaderSize, length);
    consumed_ += kHeaderSize + length;
    // When every buffered byte has been handed out, the buffer is reset, so the usual case of
    // whole frames needs no erase in Feed.
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    }
    return Result::Frame;
}

// -----------------------------------------------------------------------------
// [SECTION] Outgoing payloads
// -----------------------------------------------------------------------------
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Length of the longest prefix of `s` that is valid UTF-8 and at most `max`
// bytes, or npos when `s` holds an invalid sequence. Discord refuses the
// whole activity for one over-long or malformed field, so fields are cut at a
// character boundary and malformed ones are dropped.
size_t Utf8PrefixWithin(std::string_view s, size_t max) {
    // Every sequence is decoded, even those past `max`, so a malformed byte anywhere makes the
    // function return npos. `fitting` is the last character boundary at or below `max`. Example:
    // "aé" (61 C3 A9) with max 2 leaves fitting at 1, because the é ends at byte 3.
    size_t i = 0, fitting = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) { n = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
        else return std::string_view::npos;
        if (i + n > s.size()) return std::string_view::npos;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return std::string_view::npos;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong encodings (such as C0 80 for 0x00), code points above 0x10FFFF, and
        // UTF-16 surrogates.
        const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::string_view::npos;
        i += n;
        if (i <= max) fitting = i;
    }
    return fitting;
}

// A null pointer and an invalid string both become an empty string, which StringMember then leaves
// out of the JSON.
std::string Field(const char* text, size_t max) {
    if (!text) return std::string();
    const std::string_view s(text);
    const size_t keep = Utf8PrefixWithin(s, max);
    if (keep == std::string_view::npos) return std::string();
    return std::string(s.substr(0, keep));
}

void Key(JsonWriter& w, const char* key) { w.Key(key); }

// An empty value omits the key entirely instead of writing "".
void StringMember(JsonWriter& w, const char* key, const std::string& value) {
    if (value.empty()) return;
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Each group (timestamps, assets, party, secrets) is written only when at least one of its members
// is set, and a zero timestamp counts as unset. "instance" is written every time.
void WriteActivity(JsonWriter& w, const Activity& a) {
    w.StartObject();
    StringMember(w, "state", a.state);
    StringMember(w, "details", a.details);
    if (a.start_timestamp || a.end_timestamp) {
        Key(w, "timestamps");
        w.StartObject();
        if (a.start_timestamp) {
            Key(w, "start");
            w.Int64(a.start_timestamp);
        }
        if (a.end_timestamp) {
            Key(w, "end");
            w.Int64(a.end_timestamp);
        }
        w.EndObject();
    }
    if (!a.large_image_key.empty() || !a.large_image_text.empty() || !a.small_image_key.empty() ||
        !a.small_image_text.empty()) {
        Key(w, "assets");
        w.StartObject();
        StringMember(w, "large_image", a.large_image_key);
        StringMember(w, "large_text", a.large_image_text);
        StringMember(w, "small_image", a.small_image_key);
        StringMember(w, "small_text", a.small_image_text);
        w.EndObject();
    }
    if (!a.party_id.empty() || a.party_size || a.party_max) {
        Key(w, "party");
        w.StartObject();
        StringMember(w, "id", a.party_id);
        // "size" needs both numbers to be nonzero: a party of 3 with no maximum sends the id
        // alone.
        if (a.party_size && a.party_max) {
            Key(w, "size");
            w.StartArray();
            w.Int(a.party_size);
            w.Int(a.party_max);
            w.EndArray();
        }
        w.EndObject();
    }
    if (!a.match_secret.empty() || !a.join_secret.empty() || !a.spectate_secret.empty()) {
        Key(w, "secrets");
        w.StartObject();
        StringMember(w, "match", a.match_secret);
        StringMember(w, "join", a.join_secret);
        StringMember(w, "spectate", a.spectate_secret);
        w.EndObject();
    }
    Key(w, "instance");
    w.Bool(a.instance);
    w.EndObject();
}

// The nonce is written as a decimal string, not a number.
void Nonce(JsonWriter& w, uint64_t nonce) {
    const std::string text = std::to_string(nonce);
    Key(w, "nonce");
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace

// Text fields are cut at a character boundary: to 32 bytes for image keys and to 128 bytes for all
// other text.
Activity CopyActivity(const DiscordRichPresence& p) {
    Activity a;
    a.state = Field(p.state, 128);
    a.details = Field(p.details, 128);
    a.start_timestamp = p.startTimestamp;
    a.end_timestamp = p.endTimestamp;
    a.large_image_key = Field(p.largeImageKey, 32);
    a.large_image_text = Field(p.largeImageText, 128);
    a.small_image_key = Field(p.smallImageKey, 32);
    a.small_image_text = Field(p.smallImageText, 128);
    a.party_id = Field(p.partyId, 128);
    a.party_size = p.partySize;
    a.party_max = p.partyMax;
    a.match_secret = Field(p.matchSecret, 128);
    a.join_secret = Field(p.joinSecret, 128);
    a.spectate_secret = Field(p.spectateSecret, 128);
    a.instance = p.instance != 0;
    return a;
}

// Produces {"v":1,"client_id":"<id>"}.
std::string HandshakePayload(std::string_view application_id) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Key(w, "v");
    w.Int(1);
    Key(w, "client_id");
    w.String(application_id.data(), static_cast<rapidjson::SizeType>(application_id.size()));
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Without an activity, "args" holds only the pid, and no "activity" key is written.
std::string SetActivityPayload(int pid, const std::optional<Activity>& activity, uint64_t nonce) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Key(w, "cmd");
    w.String("SET_ACTIVITY");
    Key(w, "args");
    w.StartObject();
    Key(w, "pid");
    w.Int(pid);
    if (activity) {
        Key(w, "activity");
        WriteActivity(w, *activity);
    }
    w.EndObject();
    Nonce(w, nonce);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SubscribePayload(std::string_view event, uint64_t nonce) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Key(w, "cmd");
    w.String("SUBSCRIBE");
    Key(w, "evt");
    w.String(event.data(), static_cast<rapidjson::SizeType>(event.size()));
    Nonce(w, nonce);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// -----------------------------------------------------------------------------
// [SECTION] Session
// -----------------------------------------------------------------------------
namespace {

// Error codes of the library's disconnected/errored callbacks for faults
// seen on our side of the pipe.
constexpr int kPipeClosed = 1;
constexpr int kReadCorrupt = 2;
constexpr int kPeerNotReading = 3;

// Returns null both when `object` is not an object and when the key is missing.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return nullptr;
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A missing member, or one of the wrong type, gives an empty string; IntOf gives 0 in the same
// cases.
std::string StringOf(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = Member(object, key);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

int IntOf(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* v = Member(object, key);
    return v && v->IsInt() ? v->GetInt() : 0;
}

Event UserEvent(Event::Kind kind, const rapidjson::Value* user) {
    Event e;
    e.kind = kind;
    if (user && user->IsObject()) {
        e.user_id = StringOf(*user, "id");
        e.username = StringOf(*user, "username");
        e.discriminator = StringOf(*user, "discriminator");
        e.avatar = StringOf(*user, "avatar");
    }
    return e;
}

Event CodeEvent(Event::Kind kind, int code, std::string message) {
    Event e;
    e.kind = kind;
    e.code = code;
    e.message = std::move(message);
    return e;
}

}  // namespace

std::string Session::HandshakeFrame() const {
    return EncodeFrame(Opcode::Handshake, HandshakePayload(application_id_));
}

// Handles every complete frame already buffered before it returns. True means the session is
// waiting for more bytes. False means it has closed, and every later call returns false at once.
// Replies are appended to `out` and are never cleared here.
bool Session::Receive(const char* data, size_t size, std::string& out, std::vector<Event>& events) {
    if (closed_) return false;
    reader_.Feed(data, size);
    Frame frame;
    while (true) {
        switch (reader_.Next(frame)) {
            case FrameReader::Result::NeedMore:
                return true;
            case FrameReader::Result::Error:
                Closed(kReadCorrupt, "Frame too long", events);
                return false;
            case FrameReader::Result::Frame:
                if (!HandleFrame(frame, out, events)) return false;
                break;
        }
    }
}

// Safe to call repeatedly; only the first call counts. A Disconnected event is reported only if
// READY was seen, so a session refused during the handshake reports Errored instead.
void Session::Closed(int code, std::string_view message, std::vector<Event>& events) {
    if (closed_) return;
    closed_ = true;
    if (ready_) events.push_back(CodeEvent(Event::Kind::Disconnected, code, std::string(message)));
}

bool Session::HandleFrame(const Frame& frame, std::string& out, std::vector<Event>& events) {
    switch (static_cast<Opcode>(frame.opcode)) {
        case Opcode::Ping:
            // Limits the replies waiting in `out`, so a peer that sends pings without reading the
            // answers cannot make `out` grow without bound.
            if (out.size() + kHeaderSize + frame.payload.size() > kMaxPendingOutput) {
                Closed(kPeerNotReading, "Peer does not read", events);
                return false;
            }
            out += EncodeFrame(Opcode::Pong, frame.payload);
            return true;
        case Opcode::Pong:
            return true;
        // A close payload that cannot be parsed still ends the session, using kReadCorrupt and a
        // fixed message.
        case Opcode::Close: {
            rapidjson::Document doc;
            doc.Parse(frame.payload.data(), frame.payload.size());
            const bool parsed = !doc.HasParseError() && doc.IsObject();
            const int code = parsed ? IntOf(doc, "code") : kReadCorrupt;
            const std::string message = parsed ? StringOf(doc, "message") : std::string("Bad close frame");
            // Refused before READY (an unknown application id, typically):
            // the caller hears why through errored.
            if (!ready_) events.push_back(CodeEvent(Event::Kind::Errored, code, message));
            // After READY, this produces a Disconnected event carrying the peer's code. Before
            // READY it produces nothing more, because the Errored event was pushed above.
            Closed(code, message, events);
            return false;
        }
        case Opcode::Frame:
            break;
        default:
            Closed(kReadCorrupt, "Unexpected opcode", events);
            return false;
    }

    rapidjson::Document doc;
    doc.Parse(frame.payload.data(), frame.payload.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        Closed(kReadCorrupt, "Bad JSON", events);
        return false;
    }
    const std::string evt = StringOf(doc, "evt");
    const rapidjson::Value* data = Member(doc, "data");
    // Falls back to an empty object when "data" is missing or is not an object, so the lookups
    // below return their defaults.
    const rapidjson::Value empty_object(rapidjson::kObjectType);
    const rapidjson::Value& d = (data && data->IsObject()) ? *data : empty_object;

    // Before READY, any data frame other than READY is treated as a refusal: an Errored event with
    // its code and message is pushed, and the session closes.
    if (!ready_) {
        if (evt == "READY") {
            ready_ = true;
            events.push_back(UserEvent(Event::Kind::Ready, Member(d, "user")));
            return true;
        }
        events.push_back(CodeEvent(Event::Kind::Errored, IntOf(d, "code"), StringOf(d, "message")));
        Closed(kPipeClosed, "Handshake refused", events);
        return false;
    }
    // Only these four events produce an Event; "code" defaults to 0 when it is missing.
    if (evt == "ERROR") {
        events.push_back(CodeEvent(Event::Kind::Errored, IntOf(d, "code"), StringOf(d, "message")));
    } else if (evt == "ACTIVITY_JOIN") {
        events.push_back(CodeEvent(Event::Kind::JoinGame, 0, StringOf(d, "secret")));
    } else if (evt == "ACTIVITY_SPECTATE") {
        events.push_back(CodeEvent(Event::Kind::SpectateGame, 0, StringOf(d, "secret")));
    } else if (evt == "ACTIVITY_JOIN_REQUEST") {
        events.push_back(UserEvent(Event::Kind::JoinRequest, Member(d, "user")));
    }
    // Anything else (answers to our commands) needs nothing from us.
    return true;
}

}  // namespace discord_ipc
