// One job's state record: what the frame reads of a worker, its cancel, and
// the order of the final record and the completion.
#include "core/job.h"
#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A minimal record for JobState: a phase, a progress pair in which step should never pass steps,
// and a failure text. A default record is idle.
struct CountRecord {
    JobPhase phase = JobPhase::idle;
    int step = 0;
    int steps = 0;
    std::string why;
};

class JobTest : public ::testing::Test {
protected:
    // Waiting for the workers first keeps any job from outliving the test's stack. Draining until
    // nothing is left keeps a posted closure, which may hold references to test locals, from
    // running in a later test.
    void TearDown() override {
        Tasks::WaitForWorkers();
        while (Tasks::DrainFrameTasks() > 0) {
        }
    }
};

TEST_F(JobTest, BeginClaimsAnIdleOrEndedStateOnlyAndStartsFresh) {
    JobState<CountRecord> state;
    EXPECT_EQ(state.Snapshot().phase, JobPhase::idle);
    // Begin copies the given record but sets the phase to queued, so steps is 5 while the idle
    // phase passed in is replaced.
    ASSERT_TRUE(state.Begin(CountRecord{JobPhase::idle, 0, 5, ""}));
    EXPECT_EQ(state.Snapshot().phase, JobPhase::queued);
    EXPECT_EQ(state.Snapshot().steps, 5);
    EXPECT_FALSE(state.Begin()) << "a queued job keeps its state";
    state.Update([](CountRecord& r) { r.phase = JobPhase::running; });
    EXPECT_FALSE(state.Begin()) << "a running job keeps its state";
    // A cancel requested while the job runs stays set, until the next Begin below clears it.
    state.RequestCancel();
    EXPECT_TRUE(state.CancelRequested());
    // Each end phase in turn frees the state for a new Begin, and each new run starts with an
    // empty why and no cancel.
    for (const JobPhase end : {JobPhase::done, JobPhase::failed, JobPhase::cancelled}) {
        state.Update([end](CountRecord& r) {
            r.phase = end;
            r.why = "gone";
        });
        ASSERT_TRUE(state.Begin()) << static_cast<int>(end);
        const CountRecord fresh = state.Snapshot();
        EXPECT_EQ(fresh.phase, JobPhase::queued);
        EXPECT_EQ(fresh.why, "") << "a new run does not show the last one's failure";
        EXPECT_FALSE(state.CancelRequested()) << "a new run is not cancelled by the last one's cancel";
        state.Update([](CountRecord& r) { r.phase = JobPhase::running; });
    }
}

TEST_F(JobTest, CancelOfAnEndedJobIsIgnored) {
    JobState<CountRecord> state;
    // With nothing running, a cancel is dropped, so it cannot carry over into the next Begin.
    state.RequestCancel();
    EXPECT_FALSE(state.CancelRequested()) << "nothing runs";
    ASSERT_TRUE(state.Begin());
    state.Update([](CountRecord& r) { r.phase = JobPhase::done; });
    state.RequestCancel();
    EXPECT_FALSE(state.CancelRequested());
    // The raw flag that polling code reads stays false as well.
    EXPECT_FALSE(state.CancelFlag()->load());
}

TEST_F(JobTest, CancelWakesAWorkerWaitingBetweenTries) {
    // Shared ownership lets the worker closure keep the state alive for as long as it runs.
    auto state = std::make_shared<JobState<CountRecord>>();
    ASSERT_TRUE(state->Begin());
    std::atomic<bool> cancelled{false};
    std::atomic<long long> waited_ms{-1};
    ASSERT_TRUE(Tasks::Start([state, &cancelled, &waited_ms] {
        state->Update([](CountRecord& r) { r.phase = JobPhase::running; });
        const auto start = std::chrono::steady_clock::now();
        // Far longer than the test may take: only the cancel ends it early.
        cancelled = state->WaitForCancel(std::chrono::minutes(10));
        waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        state->Update([](CountRecord& r) { r.phase = JobPhase::cancelled; });
    }));
    // Waits, for at most 30 seconds, until the worker reports running, so the cancel arrives
    // around its wait and not before it has started.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state->Snapshot().phase != JobPhase::running && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state->RequestCancel();
    EXPECT_TRUE(state->CancelFlag()->load()) << "code polling the flag sees the cancel";
    Tasks::WaitForWorkers();
    EXPECT_TRUE(cancelled);
    // Under a minute against a ten-minute wait shows that the cancel woke the worker, not the
    // timeout.
    EXPECT_LT(waited_ms.load(), 60 * 1000);
    EXPECT_EQ(state->Snapshot().phase, JobPhase::cancelled);
}

TEST_F(JobTest, AWaitWithoutCancelEndsAtItsTimeout) {
    JobState<CountRecord> state;
    ASSERT_TRUE(state.Begin());
    // With no cancel, the wait returns false once 5 ms have passed.
    EXPECT_FALSE(state.WaitForCancel(std::chrono::milliseconds(5)));
}

// The worker publishes the end before it posts: every completion closure,
// whenever the frame runs it, reads the final record, and every snapshot the
// frame takes while the job runs is whole (step never past steps).
TEST_F(JobTest, TheCompletionAlwaysSeesTheFinalRecord) {
    // 20 jobs of 200 steps each; odd-numbered jobs end as failed.
    constexpr int kJobs = 20, kSteps = 200;
    std::vector<std::shared_ptr<JobState<CountRecord>>> states;
    std::vector<CountRecord> seen_by_completion(kJobs);
    int completions = 0;  // frame thread only
    Tasks::NameFrameThread();
    for (int j = 0; j < kJobs; ++j) {
        auto state = std::make_shared<JobState<CountRecord>>();
        ASSERT_TRUE(state->Begin());
        states.push_back(state);
        const bool fails = j % 2 == 1;
        ASSERT_TRUE(Tasks::Start([state, j, fails, &seen_by_completion, &completions] {
            for (int i = 1; i <= kSteps; ++i)
                state->Update([i](CountRecord& r) {
                    r.phase = JobPhase::running;
                    r.steps = kSteps;
                    r.step = i;
                });
            // The final phase is written before the post below, so the completion, whenever the
            // frame runs it, snapshots the finished record.
            state->Update([fails](CountRecord& r) {
                r.phase = fails ? JobPhase::failed : JobPhase::done;
                if (fails) r.why = "server gone";
            });
            Tasks::PostToFrame([state, j, &seen_by_completion, &completions] {
                seen_by_completion[j] = state->Snapshot();
                ++completions;
            });
        }));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (completions < kJobs && std::chrono::steady_clock::now() < until) {
        for (const auto& state : states) {
            // Snapshots taken while workers update must be whole. A torn copy could show step 1
            // next to the starting steps of 0, which fails this check.
            const CountRecord r = state->Snapshot();
            EXPECT_LE(r.step, r.steps);
            if (r.phase == JobPhase::done || r.phase == JobPhase::failed) {
                // Once a job reports an end, its progress must already be complete, at 200 of 200.
                EXPECT_EQ(r.step, kSteps);
            }
        }
        // Completions run only here on the frame thread, so completions is counted without a lock.
        // The loop gives up after 60 seconds.
        Tasks::DrainFrameTasks();
    }
    ASSERT_EQ(completions, kJobs);
    for (int j = 0; j < kJobs; ++j) {
        const bool fails = j % 2 == 1;
        EXPECT_EQ(seen_by_completion[j].phase, fails ? JobPhase::failed : JobPhase::done) << j;
        EXPECT_EQ(seen_by_completion[j].step, kSteps) << j;
        EXPECT_EQ(seen_by_completion[j].why, fails ? "server gone" : "") << j;
    }
}

}  // namespace
