#include "presence/discord_rpc.h"

#include "presence/discord_ipc.h"
#include "presence/discord_register.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Index of this file
// [SECTION] Where Discord listens
// [SECTION] The client and its I/O worker
// [SECTION] Entry points

using discord_ipc::Activity;
using discord_ipc::EncodeFrame;
using discord_ipc::Event;
using discord_ipc::Opcode;
using discord_ipc::Session;

// -----------------------------------------------------------------------------
// [SECTION] Where Discord listens
// -----------------------------------------------------------------------------
namespace {

// Whether the process at the other end of a connected Unix socket runs as
// `uid`. The names are in folders others may write to (/tmp, a shared
// TMPDIR): a socket planted there by another user must not get our
// handshake and presence, nor feed us its frames.
bool PeerIsUser(int fd, uid_t uid) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred)) return false;
    return cred.uid == uid;
}

int ConnectToAny(const std::vector<std::string>& paths, uid_t uid) {
    for (const std::string& path : paths) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        // A Unix socket connects at once or fails at once (EAGAIN when the
        // listener's backlog is full), so this never blocks.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 && PeerIsUser(fd, uid)) return fd;
        close(fd);
    }
    return -1;
}

// -----------------------------------------------------------------------------
// [SECTION] The client and its I/O worker
// -----------------------------------------------------------------------------
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLastRetry{60000};
// A caller that polls rarely loses the oldest events, never its memory.
constexpr size_t kMaxQueuedEvents = 256;
// Reads per wake-up before the worker turns to sending: a peer that writes
// without pause must not keep the answers from ever going out.
constexpr int kMaxReadsPerRound = 64;
// A peer that takes the connection but never answers the handshake (a hung
// or half-started Discord) is left after DiscordClientOptions'
// handshake_timeout and tried again later.

class Client {
public:
    Client(std::string application_id, const DiscordEventHandlers* handlers, const DiscordClientOptions& options)
        : application_id_(std::move(application_id)),
          socket_paths_(discord_ipc::SocketPaths(std::getenv)),
          pid_(getpid()),
          uid_(options.peer_uid >= 0 ? static_cast<uid_t>(options.peer_uid) : getuid()),
          handshake_timeout_(options.handshake_timeout),
          start_thread_(options.start_thread) {
        if (handlers) handlers_ = *handlers;
    }

    ~Client() {
        if (thread_.joinable()) Stop();
        if (wake_fd_ >= 0) close(wake_fd_);
        ReapChild(true);
    }

    // False when the worker could not be set up; the object is then dropped.
    bool Start(pid_t register_child) {
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return false;
        child_ = register_child;
        // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage in C++.
        if (child_ > 0) child_fd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
        try {
            if (start_thread_) {
                thread_ = start_thread_([this] { Run(); });
            } else {
                thread_ = std::thread([this] { Run(); });
            }
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Stop() {
        stop_.store(true);
        Wake();
        thread_.join();
    }

    void QueuePresence(std::optional<Activity> activity) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            presence_ = std::move(activity);
            has_presence_ = true;
            presence_sent_ = false;
        }
        Wake();
    }

    std::deque<Event> TakeEvents() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Event> out;
        out.swap(events_);
        return out;
    }

    const DiscordEventHandlers& handlers() const { return handlers_; }

private:
    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof(one));
    }

    // Only events someone listens to are kept: the launcher never runs the
    // callbacks, and every reconnect would otherwise grow the queue for good.
    void Publish(std::vector<Event>& events) {
        if (events.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (Event& e : events) {
            if (!Wanted(e.kind)) continue;
            if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
            events_.push_back(std::move(e));
        }
        events.clear();
    }

    bool Wanted(Event::Kind kind) const {
        switch (kind) {
            case Event::Kind::Ready: return handlers_.ready != nullptr;
            case Event::Kind::Disconnected: return handlers_.disconnected != nullptr;
            case Event::Kind::Errored: return handlers_.errored != nullptr;
            case Event::Kind::JoinGame: return handlers_.joinGame != nullptr;
            case Event::Kind::SpectateGame: return handlers_.spectateGame != nullptr;
            case Event::Kind::JoinRequest: return handlers_.joinRequest != nullptr;
        }
        return false;
    }

    // The xdg-mime child of the registration: reaped here so it never stays
    // a zombie, without the caller waiting for it.
    void ReapChild(bool final_attempt) {
        if (child_ <= 0) return;
        if (waitpid(child_, nullptr, WNOHANG) != 0 || final_attempt) {
            child_ = -1;
            if (child_fd_ >= 0) close(child_fd_);
            child_fd_ = -1;
        }
    }

    // Frames the latest presence when one is waiting and the session can take
    // it. After a reconnect the last one is sent again: Discord forgets an
    // activity with its connection.
    void QueueOutgoingPresence(std::string& out) {
        std::optional<Activity> activity;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!has_presence_ || presence_sent_) return;
            activity = presence_;
            presence_sent_ = true;
        }
        out += EncodeFrame(Opcode::Frame, discord_ipc::SetActivityPayload(pid_, activity, ++nonce_));
    }

    void Subscribe(std::string& out) {
        const std::pair<bool, const char*> wanted[] = {
            {handlers_.joinGame != nullptr, "ACTIVITY_JOIN"},
            {handlers_.spectateGame != nullptr, "ACTIVITY_SPECTATE"},
            {handlers_.joinRequest != nullptr, "ACTIVITY_JOIN_REQUEST"},
        };
        for (const auto& [on, event] : wanted)
            if (on) out += EncodeFrame(Opcode::Frame, discord_ipc::SubscribePayload(event, ++nonce_));
    }

    // The worker's connection: the socket, the session on it, the bytes
    // not yet written, and when to try again after it went.
    struct Link {
        int sock = -1;
        std::optional<Session> session;
        std::string out;
        std::vector<Event> events;
        std::chrono::milliseconds retry = kFirstRetry;
        Clock::time_point next_connect = Clock::now();
        Clock::time_point handshake_deadline;  // while connected and not ready
        bool up() const { return sock >= 0; }
    };

    void Run();
    void TryConnect(Link& link);
    void Disconnect(Link& link, int code, const char* message);
    bool Flush(Link& link);
    bool Wait(Link& link);
    void ReadIncoming(Link& link);

    const std::string application_id_;
    const std::vector<std::string> socket_paths_;
    const int pid_;
    const uid_t uid_;  // the only owner a Discord socket may have
    const std::chrono::milliseconds handshake_timeout_;
    const std::function<std::thread(std::function<void()>)> start_thread_;
    DiscordEventHandlers handlers_{};
    int wake_fd_ = -1;
    pid_t child_ = -1;  // worker-owned once the thread runs
    int child_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    uint64_t nonce_ = 0;  // worker only

    std::mutex mutex_;  // guards everything below
    std::optional<Activity> presence_;
    bool has_presence_ = false;
    bool presence_sent_ = false;
    std::deque<Event> events_;
};

void Client::TryConnect(Link& link) {
    link.sock = ConnectToAny(socket_paths_, uid_);
    if (!link.up()) {
        link.next_connect = Clock::now() + link.retry;
        link.retry = std::min(link.retry * 2, kLastRetry);
        return;
    }
    link.session.emplace(application_id_);
    link.out = link.session->HandshakeFrame();
    link.handshake_deadline = Clock::now() + handshake_timeout_;
    // A fresh connection has no activity on Discord's side yet.
    std::lock_guard<std::mutex> lock(mutex_);
    presence_sent_ = false;
}

void Client::Disconnect(Link& link, int code, const char* message) {
    link.session->Closed(code, message, link.events);
    Publish(link.events);
    close(link.sock);
    link.sock = -1;
    link.session.reset();
    link.out.clear();
    link.next_connect = Clock::now() + link.retry;
    link.retry = std::min(link.retry * 2, kLastRetry);
}

// Writes what the socket takes now. False when the connection went.
bool Client::Flush(Link& link) {
    if (!link.up() || link.out.empty()) return true;
    const ssize_t n = send(link.sock, link.out.data(), link.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
        link.out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Disconnect(link, 1, "Pipe closed");
        return false;
    }
    return true;
}

// Sleeps until the socket, the wake-up or the registration's child has
// something, or the next connect or the handshake is due; reads the socket
// when it has data. False when the worker cannot wait any more.
bool Client::Wait(Link& link) {
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {wake_fd_, POLLIN, 0};
    const int sock_index = link.up() ? static_cast<int>(count) : -1;
    if (link.up()) fds[count++] = {link.sock, static_cast<short>(POLLIN | (link.out.empty() ? 0 : POLLOUT)), 0};
    const int child_index = child_fd_ >= 0 ? static_cast<int>(count) : -1;
    if (child_fd_ >= 0) fds[count++] = {child_fd_, POLLIN, 0};

    int timeout = -1;
    if (!link.up() || !link.session->ready()) {
        const Clock::time_point until = link.up() ? link.handshake_deadline : link.next_connect;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
    }
    // Without a pidfd the child is looked for now and then instead.
    if (child_ > 0 && child_fd_ < 0) timeout = timeout < 0 ? 250 : std::min(timeout, 250);

    const int ready = poll(fds, count, timeout);
    if (ready < 0) return errno == EINTR;
    if (fds[0].revents & POLLIN) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = read(wake_fd_, &value, sizeof(value));
    }
    if (child_ > 0 && (child_index < 0 || fds[child_index].revents)) ReapChild(false);
    if (sock_index >= 0 && (fds[sock_index].revents & (POLLIN | POLLHUP | POLLERR))) ReadIncoming(link);
    return true;
}

void Client::ReadIncoming(Link& link) {
    char buffer[16 * 1024];
    for (int reads = 0; link.up() && reads < kMaxReadsPerRound; ++reads) {
        const ssize_t n = recv(link.sock, buffer, sizeof(buffer), 0);
        if (n > 0) {
            const bool was_ready = link.session->ready();
            const bool keep = link.session->Receive(buffer, static_cast<size_t>(n), link.out, link.events);
            if (!was_ready && link.session->ready()) {
                link.retry = kFirstRetry;
                Subscribe(link.out);
            }
            Publish(link.events);
            if (!keep) Disconnect(link, 2, "Connection closed");
        } else if (n == 0) {
            Disconnect(link, 1, "Pipe closed");
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Disconnect(link, 1, "Pipe closed");
            break;
        }
    }
}

void Client::Run() {
    Link link;
    while (!stop_.load()) {
        if (!link.up() && Clock::now() >= link.next_connect) TryConnect(link);
        if (link.up() && !link.session->ready() && Clock::now() >= link.handshake_deadline) {
            Disconnect(link, 1, "Handshake timed out");
            continue;
        }
        if (link.up() && link.session->ready()) QueueOutgoingPresence(link.out);
        // Presence updates made faster than the peer reads (or a peer that
        // never reads) must not pile up: the connection starts afresh later.
        if (link.up() && link.out.size() > discord_ipc::kMaxPendingOutput) {
            Disconnect(link, 3, "Peer does not read");
            continue;
        }
        if (!Flush(link)) continue;
        if (!Wait(link)) break;  // cannot wait any more; Shutdown still joins us
    }
    if (link.up()) close(link.sock);
}

// -----------------------------------------------------------------------------
// [SECTION] Entry points
// -----------------------------------------------------------------------------
std::mutex client_mutex;
std::unique_ptr<Client> client;  // guarded by client_mutex

}  // namespace

void Discord_Initialize(const char* applicationId, DiscordEventHandlers* handlers, int autoRegister,
                        const char* /*optionalSteamId*/) {
    Discord_InitializeWith(applicationId, handlers, autoRegister, DiscordClientOptions{});
}

void Discord_InitializeWith(const char* applicationId, DiscordEventHandlers* handlers, int autoRegister,
                            const DiscordClientOptions& options) {
    std::lock_guard<std::mutex> lock(client_mutex);
    if (client || !applicationId) return;
    // The worker (its object, its thread) is the one thing that can fail
    // here; without it nothing runs and Discord_IsRunning says so.
    std::unique_ptr<Client> created(new (std::nothrow) Client(applicationId, handlers, options));
    if (!created) return;
    const pid_t child = autoRegister ? RegisterUrlScheme(applicationId) : -1;
    if (created->Start(child)) client = std::move(created);
}

void Discord_Shutdown() {
    std::unique_ptr<Client> stopping;
    {
        std::lock_guard<std::mutex> lock(client_mutex);
        stopping.swap(client);
    }
    stopping.reset();  // stops and joins the worker
}

void Discord_RunCallbacks() {
    std::deque<Event> events;
    DiscordEventHandlers h{};
    {
        std::lock_guard<std::mutex> lock(client_mutex);
        if (!client) return;
        events = client->TakeEvents();
        h = client->handlers();
    }
    // Outside the lock, so a handler may call back into the library.
    for (const Event& e : events) {
        DiscordUser user{e.user_id.c_str(), e.username.c_str(), e.discriminator.c_str(), e.avatar.c_str()};
        switch (e.kind) {
            case Event::Kind::Ready:
                if (h.ready) h.ready(&user);
                break;
            case Event::Kind::Disconnected:
                if (h.disconnected) h.disconnected(e.code, e.message.c_str());
                break;
            case Event::Kind::Errored:
                if (h.errored) h.errored(e.code, e.message.c_str());
                break;
            case Event::Kind::JoinGame:
                if (h.joinGame) h.joinGame(e.message.c_str());
                break;
            case Event::Kind::SpectateGame:
                if (h.spectateGame) h.spectateGame(e.message.c_str());
                break;
            case Event::Kind::JoinRequest:
                if (h.joinRequest) h.joinRequest(&user);
                break;
        }
    }
}

void Discord_UpdatePresence(const DiscordRichPresence* presence) {
    std::optional<Activity> activity;
    if (presence) activity = discord_ipc::CopyActivity(*presence);
    std::lock_guard<std::mutex> lock(client_mutex);
    if (client) client->QueuePresence(std::move(activity));
}

void Discord_ClearPresence() { Discord_UpdatePresence(nullptr); }

bool Discord_IsRunning() {
    std::lock_guard<std::mutex> lock(client_mutex);
    return client != nullptr;
}
