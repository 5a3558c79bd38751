#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<int> signal_pipe_write{-1};

void OnTerminationSignal(int signo) {
    // Only async-signal-safe calls here.
    const int saved = errno;
    const int fd = signal_pipe_write.load();
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(signo);
        ssize_t ignored = write(fd, &b, 1);
        (void)ignored;
    }
    errno = saved;
}

void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Blocks until a byte arrives; false when the pipe broke.
bool WaitForByte(int fd) {
    unsigned char b = 0;
    while (true) {
        const ssize_t n = read(fd, &b, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

bool WatchTerminationSignals(SignalWatchOptions options) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        installed = false;
        return false;
    }
    signal_pipe_write = fds[1];
    try {
        // Detached: it blocks in read() for the life of the process and owns
        // nothing that static destruction could tear down under it.
        std::thread([read_fd = fds[0], options = std::move(options)] {
            if (!WaitForByte(read_fd)) return;
            if (options.on_signal) options.on_signal();
            // A second signal, or the grace period running out, ends the
            // process here: the frame thread may be stuck in a message box
            // or a wait that the cancel could not reach.
            std::thread([read_fd] {
                if (WaitForByte(read_fd)) _exit(0);
            }).detach();
            SleepMs(options.grace_ms);
            _exit(0);
        }).detach();
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        signal_pipe_write = -1;
        installed = false;
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}
