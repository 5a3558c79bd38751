#pragma once
// The state of one piece of background work (a download, a catalogue load,
// the version check), in one record the worker writes and the frame reads.
//
// The record is a plain struct of the job's own (its phase, the progress it
// has, why it failed); JobState keeps it under a mutex. The worker changes it
// through Update; the frame takes one Snapshot per draw and draws from that
// copy, so the fields it shows always belong together.
//
// The order that makes the hand-over sound: a job publishes its final record
// (done, failed with its reason, cancelled) BEFORE it posts its completion
// to the frame (Tasks::PostToFrame). The frame the completion wakes then
// never draws the job as still running, and the completion closure reads the
// final record.
//
//     struct LoadRecord { JobPhase phase = JobPhase::idle; int done = 0; };
//     auto state = std::make_shared<JobState<LoadRecord>>();
//     Tasks::Start([state] {
//         state->Update([](LoadRecord& r) { r.phase = JobPhase::running; });
//         ...
//         state->Update([](LoadRecord& r) { r.phase = JobPhase::done; });
//         Tasks::PostToFrame([state] { Show(state->Snapshot()); });
//     });
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

enum class JobPhase {
    idle,       // never started (or nothing to show)
    queued,     // accepted; its worker has not begun
    running,    // its worker is at it; the record has its progress
    done,       // ended as asked
    failed,     // ended without its result; the record says why
    cancelled,  // stopped because someone asked it to
};

// Queued or running: a job in this phase still owns its record.
inline bool JobActive(JobPhase phase) { return phase == JobPhase::queued || phase == JobPhase::running; }

// One job's record (`Record` has a `phase` of type JobPhase) and its cancel.
// Every member may be called from any thread.
template <class Record>
class JobState {
public:
    JobState() = default;
    JobState(const JobState&) = delete;
    JobState& operator=(const JobState&) = delete;

    // A copy of the record as it is now.
    Record Snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_;
    }

    // Runs `change(Record&)` under the lock. Keep it short: the frame waits
    // for it to take its snapshot.
    template <class F>
    void Update(F&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::forward<F>(change)(record_);
    }

    // Claims the state for a new run when no run is active: the record is
    // reset to `fresh` (its phase queued) and the cancel is lowered. False,
    // and nothing changed, while a run is queued or running.
    bool Begin(Record fresh = Record()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (JobActive(record_.phase)) return false;
        fresh.phase = JobPhase::queued;
        record_ = std::move(fresh);
        cancel_.store(false);
        return true;
    }

    // Asks a queued or running job to stop; wakes a worker waiting in
    // WaitForCancel. Nothing happens to a job that is not active. A record
    // with a `cancel_requested` field has it set, so the frame sees the
    // request in its snapshot (a cancel button pressed once is disabled).
    void RequestCancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!JobActive(record_.phase)) return;
        cancel_.store(true);
        if constexpr (requires(Record& r) { r.cancel_requested = true; }) record_.cancel_requested = true;
        woken_.notify_all();
    }

    bool CancelRequested() const { return cancel_.load(); }

    // For code that polls a flag of its own (libcurl's progress callback,
    // the archive installer). Lives as long as this state.
    const std::atomic<bool>* CancelFlag() const { return &cancel_; }

    // Worker: waits up to `timeout` or until a cancel is asked, whichever
    // comes first. True when cancelled. A worker that must wait between two
    // tries waits here, so a cancel stops it at once.
    template <class Rep, class Period>
    bool WaitForCancel(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return woken_.wait_for(lock, timeout, [this] { return cancel_.load(); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable woken_;
    std::atomic<bool> cancel_{false};
    Record record_;
};
