/*
 * Holds the hand-over between worker threads and the frame thread. Workers and other threads add
 * closures to `queue` or `delayed` under queue_mutex, and the frame thread takes them out in
 * DrainFrameTasks and runs them outside the lock. Each worker started by Start has an entry in
 * `workers`. The entry is marked finished under workers_mutex when its closure returns, and its
 * thread is joined later by Start, DrainFrameTasks or WaitForWorkers. Two session parts tear this
 * down: the EndWork stage waits for every worker, and the FrameQueue stage drops what is still
 * queued.
 */
#include "core/tasks.h"

#include "platform/session.h"
#include "platform/thread_priority.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Tasks {

namespace {

std::mutex queue_mutex;
std::vector<std::function<void()>> queue;  // guarded by queue_mutex
std::function<void()> wake;                // guarded by queue_mutex

// A closure from PostLater and the steady-clock time at which it becomes due.
struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
};
std::vector<Delayed> delayed;  // guarded by queue_mutex, in the order posted

// A default-constructed id equals no running thread's id, so OnFrameThread is false everywhere
// until NameFrameThread runs.
std::atomic<std::thread::id> frame_thread{std::thread::id()};

struct Worker {
    std::thread thread;
    bool finished = false;  // guarded by workers_mutex
};

std::mutex workers_mutex;
std::condition_variable workers_done;
// Kept as a std::list because each worker holds an iterator to its own entry, and erasing other
// entries leaves that iterator valid.
std::list<Worker> workers;  // guarded by workers_mutex; joined once finished

// Joins the workers that have returned. Caller holds workers_mutex.
void ReapFinished(std::vector<std::thread>& out) {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->finished) {
            out.push_back(std::move(it->thread));
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

}  // namespace

void PostToFrame(std::function<void()> fn) {
    std::function<void()> waker;
    {
        std::lock_guard lock(queue_mutex);
        queue.push_back(std::move(fn));
        // The handler is copied under the lock but called after it is released, so a handler that
        // posts again does not deadlock on queue_mutex.
        waker = wake;
    }
    if (waker) waker();
}

bool Start(std::function<void()> work, Priority priority) {
    std::vector<std::thread> reaped;
    bool started = false;
    {
        std::lock_guard lock(workers_mutex);
        ReapFinished(reaped);
        workers.emplace_back();
        auto self = std::prev(workers.end());
        try {
            self->thread = std::thread([self, priority, work = std::move(work)]() mutable {
                if (priority == Priority::background) LowerThisThreadPriority();
                try {
                    work();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "velmora-launcher: background task failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "velmora-launcher: background task failed\n");
                }
                // `work` and what it captured are released before the worker
                // counts as finished, so a waiter sees their destructors done.
                work = nullptr;
                // Setting finished and notifying under workers_mutex lets the wait predicate in
                // WaitForWorkers see the change.
                std::lock_guard done_lock(workers_mutex);
                self->finished = true;
                workers_done.notify_all();
            });
            started = true;
        } catch (const std::system_error&) {
            // The thread could not be created, so its entry goes and `work`, moved into the failed
            // lambda, never runs.
            workers.erase(self);
        }
    }
    // The reaped threads are joined after workers_mutex is let go, so the list is not held while
    // they exit.
    JoinAll(reaped);
    return started;
}

void PostLater(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::function<void()> waker;
    {
        std::lock_guard lock(queue_mutex);
        delayed.push_back({std::chrono::steady_clock::now() + delay, std::move(fn)});
        waker = wake;
    }
    // A loop asleep in its event wait works out its next deadline anew.
    if (waker) waker();
}

std::optional<std::chrono::milliseconds> UntilNextDelayed() {
    std::lock_guard lock(queue_mutex);
    if (delayed.empty()) return std::nullopt;
    auto due = delayed.front().due;
    for (const Delayed& d : delayed) due = std::min(due, d.due);
    // The wait is rounded up so the loop never wakes before the closure is due. For example, 2.3
    // ms left gives 3 ms, and a closure already overdue gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void NameFrameThread() { frame_thread.store(std::this_thread::get_id()); }

bool OnFrameThread() { return frame_thread.load() == std::this_thread::get_id(); }

size_t DrainFrameTasks() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(queue_mutex);
        // Swapping the queue out means closures posted while this batch runs wait for the next
        // frame. Due delayed closures go after the queued ones, in the order they were posted.
        batch.swap(queue);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->due <= now) {
                batch.push_back(std::move(it->fn));
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closures run with no lock held, so they may post or start workers themselves.
    for (std::function<void()>& fn : batch) fn();
    std::vector<std::thread> reaped;
    {
        std::lock_guard lock(workers_mutex);
        ReapFinished(reaped);
    }
    JoinAll(reaped);
    return batch.size();
}

size_t RunningWorkers() {
    std::lock_guard lock(workers_mutex);
    size_t n = 0;
    for (const Worker& w : workers) n += w.finished ? 0 : 1;
    return n;
}

size_t QueuedForFrame() {
    std::lock_guard lock(queue_mutex);
    return queue.size();
}

void SetWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(queue_mutex);
    wake = std::move(handler);
}

void WaitForWorkers() {
    std::vector<std::thread> all;
    {
        std::unique_lock lock(workers_mutex);
        // Returns only when every entry is finished, including workers started while this call
        // waits.
        workers_done.wait(lock, [] {
            for (const Worker& w : workers)
                if (!w.finished) return false;
            return true;
        });
        ReapFinished(all);
    }
    JoinAll(all);
}

namespace {

void DropQueued() {
    // Destroyed after the lock is let go: a closure's captures may post.
    std::vector<std::function<void()>> dropped;
    std::function<void()> old_wake;
    {
        std::lock_guard lock(queue_mutex);
        dropped.swap(queue);
        for (Delayed& d : delayed) dropped.push_back(std::move(d.fn));
        delayed.clear();
        old_wake.swap(wake);
    }
    // After the reset, no thread counts as the frame thread until NameFrameThread is called again.
    frame_thread.store(std::thread::id());
}

const Session::Part workers_part("core/tasks", Session::Stage::EndWork, WaitForWorkers);
const Session::Part queue_part("core/tasks", Session::Stage::FrameQueue, DropQueued);

}  // namespace

}  // namespace Tasks
