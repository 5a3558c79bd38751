#pragma once
// Work off the frame thread, results back on it.
//
// A worker never touches screen state. It hands its result to the frame thread
// as a closure; the frame runs every closure queued so far at its start
// (DrainFrameTasks), before anything is drawn. Queuing a closure wakes the
// frame loop, so a launcher that sleeps in its event wait shows the result at
// once.
//
//     Tasks::Run([path] { return ListFiles(path); },
//                [](std::vector<std::string> files) { view.files = std::move(files); });
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Tasks {

// Any thread: queues `fn` to run on the frame thread at the start of the next
// frame, then wakes the frame loop.
void PostToFrame(std::function<void()> fn);

// How a worker competes with the frame thread for the processor.
enum class Priority {
    // Work the player waits on, and any work that starts a process (the
    // child inherits its thread's priority: the game must not run lowered).
    normal,
    // Fetching, decoding, installing: on a busy machine it yields to the
    // frame thread, which then keeps drawing smoothly.
    background,
};

// Starts `work` on a worker thread of its own and returns at once. False (and
// `work` never runs) when no thread can be started.
bool Start(std::function<void()> work, Priority priority = Priority::normal);

// Runs `work` on a worker; its result is handed to `done` on the frame thread.
// An exception thrown by `work` is caught on the worker; `done` then never runs.
template <class Work, class Done>
bool Run(Work work, Done done, Priority priority = Priority::normal) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        return Start([work = std::move(work), done = std::move(done)]() mutable {
            work();
            PostToFrame(std::move(done));
        }, priority);
    } else {
        return Start([work = std::move(work), done = std::move(done)]() mutable {
            // std::function needs a copyable closure: the result travels in a shared_ptr.
            auto result = std::make_shared<Result>(work());
            PostToFrame([done = std::move(done), result]() mutable { done(std::move(*result)); });
        }, priority);
    }
}

// Any thread: queues `fn` to run on the frame thread at the start of the
// first frame after `delay` has passed (a retry, a wait for something
// else to finish). No thread sleeps for it; the frame loop wakes in time
// (see UntilNextDelayed).
void PostLater(std::chrono::milliseconds delay, std::function<void()> fn);

// How long the frame loop may sleep before a delayed closure is due;
// nothing when none waits.
std::optional<std::chrono::milliseconds> UntilNextDelayed();

// Names the calling thread the frame thread: the launcher's main thread, at
// start-up, before any worker runs (a test that plays the frames names its
// own).
void NameFrameThread();

// True on the thread named by NameFrameThread.
bool OnFrameThread();

// Frame thread, start of a frame: runs the closures queued before the call
// and the delayed ones that are due (closures they queue wait for the next
// frame). Returns how many ran.
size_t DrainFrameTasks();

// Workers started and not yet returned.
size_t RunningWorkers();

// Closures queued and not yet run.
size_t QueuedForFrame();

// The frame loop's wake-up, called after every PostToFrame from any thread
// (the shell pushes an SDL event). Empty: nothing is woken (tests, start-up).
void SetWakeHandler(std::function<void()> wake);

// Blocks until every worker has returned (process end, tests). Closures they
// queued stay queued.
void WaitForWorkers();

// A new session (platform/session.h) first waits for the workers of the last
// one and, last of all, drops the closures queued and delayed, the wake
// handler and the frame thread's name.

}  // namespace Tasks
