// The hand-over from workers to the frame thread.
#include "core/tasks.h"
#include "platform/thread_priority.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class TasksTest : public ::testing::Test {
protected:
    // Each test starts from, and leaves behind, a reset tasks state.
    void SetUp() override { StartAfresh("core/tasks"); }
    void TearDown() override { StartAfresh("core/tasks"); }

    // Drains until `pred` holds or 30 s pass (only a hang takes that long).
    template <class Pred>
    bool DrainUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The deadline only guards against a hang: the loop returns false instead of blocking
        // forever, so the calling expectation fails. The 1 ms sleep keeps it from spinning while
        // workers post.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Tasks::DrainFrameTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(TasksTest, ResultReachesTheFrameThreadOnlyWhenDrained) {
    std::atomic<int> wakes{0};
    Tasks::SetWakeHandler([&] { ++wakes; });
    const std::thread::id frame = std::this_thread::get_id();
    std::thread::id worker_thread, done_thread;
    std::string got;
    ASSERT_TRUE(Tasks::Run(
        [&] {
            worker_thread = std::this_thread::get_id();
            return std::string("catalogue");
        },
        [&](std::string value) {
            done_thread = std::this_thread::get_id();
            got = std::move(value);
        }));
    // Every worker has finished here, yet the done closure must still wait in the frame queue, as
    // the next lines check.
    Tasks::WaitForWorkers();
    EXPECT_EQ(got, "") << "a result is applied by the frame, not by its worker";
    EXPECT_EQ(Tasks::QueuedForFrame(), 1u);
    EXPECT_EQ(wakes.load(), 1) << "posting wakes the frame loop";
    EXPECT_EQ(Tasks::DrainFrameTasks(), 1u);
    EXPECT_EQ(got, "catalogue");
    EXPECT_NE(worker_thread, frame);
    EXPECT_EQ(done_thread, frame);
    EXPECT_EQ(Tasks::RunningWorkers(), 0u);
}

TEST_F(TasksTest, ClosuresRunInOrderAndOnesQueuedWhileDrainingWaitForTheNextFrame) {
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) Tasks::PostToFrame([&order, i] { order.push_back(i); });
    // This closure posts another while the drain runs; the count of 4 shows that the new one is
    // held for the next drain.
    Tasks::PostToFrame([&] { Tasks::PostToFrame([&] { order.push_back(99); }); });
    EXPECT_EQ(Tasks::DrainFrameTasks(), 4u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Tasks::DrainFrameTasks(), 1u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 99}));
}

TEST_F(TasksTest, AThrowingWorkerHandsNothingBackAndStillFinishes) {
    bool done_ran = false;
    // The worker throws before any value exists, so no done closure is queued, yet the worker is
    // still counted as finished.
    ASSERT_TRUE(Tasks::Run([]() -> int { throw std::runtime_error("disk gone"); }, [&](int) { done_ran = true; }));
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    EXPECT_FALSE(done_ran);
    EXPECT_EQ(Tasks::RunningWorkers(), 0u);
}

TEST_F(TasksTest, ManyWorkersPostingWhileTheFrameDrains) {
    constexpr int kWorkers = 16, kPosts = 200;
    int applied = 0;  // frame thread only
    std::atomic<int> wakes{0};
    Tasks::SetWakeHandler([&] { ++wakes; });
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_TRUE(Tasks::Start([&] {
            // 16 workers times 200 posts make 3200 closures and, since each post wakes the loop
            // once, 3200 wakes.
            for (int i = 0; i < kPosts; ++i) Tasks::PostToFrame([&] { ++applied; });
        }));
    }
    // Drains run while workers are still posting, so posting and draining overlap here.
    EXPECT_TRUE(DrainUntil([&] { return applied == kWorkers * kPosts; }));
    Tasks::WaitForWorkers();
    EXPECT_EQ(wakes.load(), kWorkers * kPosts);
    EXPECT_EQ(Tasks::RunningWorkers(), 0u);
}

// A background worker yields to the frame thread on a busy machine; a normal
// one (the engine's run: the game inherits its thread's priority) does not.
TEST_F(TasksTest, OnlyBackgroundWorkersRunAtALowerPriority) {
    // Expected niceness is relative to this thread's own; the background case is clamped at 19,
    // the highest nice value.
    const int mine = ThisThreadNice();
    const struct {
        Tasks::Priority priority;
        int expected;
    } cases[] = {
        {Tasks::Priority::normal, mine},
        {Tasks::Priority::background, std::min(mine + kBackgroundNice, 19)},
    };
    for (const auto& c : cases) {
        // -100 lies outside the nice range, so a worker that never stored its value fails the
        // check.
        std::atomic<int> seen{-100};
        ASSERT_TRUE(Tasks::Start([&] { seen = ThisThreadNice(); }, c.priority));
        Tasks::WaitForWorkers();
        EXPECT_EQ(seen.load(), c.expected);
    }
    // A Run result still reaches the frame from a background worker.
    std::optional<int> got;
    ASSERT_TRUE(Tasks::Run([] { return ThisThreadNice(); }, [&](int nice) { got = nice; }, Tasks::Priority::background));
    EXPECT_TRUE(DrainUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got, std::min(mine + kBackgroundNice, 19));
    // Lowering a worker's priority leaves the frame thread's own unchanged.
    EXPECT_EQ(ThisThreadNice(), mine);
}

TEST_F(TasksTest, WaitForWorkersWaitsForASlowOne) {
    std::atomic<bool> finished{false};
    ASSERT_TRUE(Tasks::Start([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    }));
    // Checked right after Start: the 100 ms sleep keeps the worker alive, so it still counts.
    EXPECT_EQ(Tasks::RunningWorkers(), 1u);
    Tasks::WaitForWorkers();
    EXPECT_TRUE(finished.load());
}

}  // namespace

TEST_F(TasksTest, ADelayedClosureRunsAtTheFirstDrainAfterItsDelayWithNoThreadAsleepForIt) {
    std::atomic<int> wakes{0};
    Tasks::SetWakeHandler([&] { ++wakes; });
    EXPECT_FALSE(Tasks::UntilNextDelayed().has_value());

    bool far_ran = false;
    Tasks::PostLater(std::chrono::hours(1), [&] { far_ran = true; });
    EXPECT_EQ(wakes.load(), 1) << "a loop asleep works out its deadline anew";
    EXPECT_EQ(Tasks::RunningWorkers(), 0u);
    const auto left = Tasks::UntilNextDelayed();
    ASSERT_TRUE(left.has_value());
    // The hour's deadline has only begun counting down, so between 59 and 60 minutes remain.
    EXPECT_GT(*left, std::chrono::minutes(59));
    EXPECT_LE(*left, std::chrono::minutes(60));

    const auto posted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran_at{};
    Tasks::PostLater(std::chrono::milliseconds(50), [&] { ran_at = std::chrono::steady_clock::now(); });
    EXPECT_LE(*Tasks::UntilNextDelayed(), std::chrono::milliseconds(50)) << "the nearer deadline counts";
    ASSERT_TRUE(DrainUntil([&] { return ran_at != std::chrono::steady_clock::time_point{}; }));
    // The closure ran no sooner than 50 ms after it was posted.
    EXPECT_GE(ran_at - posted, std::chrono::milliseconds(50));
    EXPECT_FALSE(far_ran);
    // Once the near closure has run, the hour's deadline is the next one again.
    EXPECT_GT(*Tasks::UntilNextDelayed(), std::chrono::minutes(59));

    StartAfresh("core/tasks");
    EXPECT_FALSE(Tasks::UntilNextDelayed().has_value()) << "a reset drops what waits";
}

TEST_F(TasksTest, OnlyTheNamedThreadIsTheFrameThread) {
    EXPECT_FALSE(Tasks::OnFrameThread()) << "nothing is named before start-up names it";
    Tasks::NameFrameThread();
    EXPECT_TRUE(Tasks::OnFrameThread());
    std::atomic<int> on_worker{-1};
    ASSERT_TRUE(Tasks::Start([&] { on_worker = Tasks::OnFrameThread() ? 1 : 0; }));
    Tasks::WaitForWorkers();
    // A worker is never the named frame thread.
    EXPECT_EQ(on_worker.load(), 0);
}
