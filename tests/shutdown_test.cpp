// Cancelling running work at the end of the process: every canceller once,
// from whichever thread asks first.
#include "core/shutdown.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CancelRunningWork, EveryCancellerRunsOnceWhoeverAsks) {
    StartAfresh("core/shutdown");
    std::atomic<int> downloads{0}, request{0};
    OnCancelRunningWork([&] { ++downloads; });
    OnCancelRunningWork([&] { ++request; });
    EXPECT_FALSE(RunningWorkCancelled());

    // The signal watcher and the shell's shut-down may both ask.
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) askers.emplace_back([] { CancelRunningWork(); });
    for (auto& t : askers) t.join();
    CancelRunningWork();
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(request, 1);
    EXPECT_TRUE(RunningWorkCancelled());

    // Work that registers after the end was asked for is stopped at once.
    std::atomic<int> late{0};
    OnCancelRunningWork([&] { ++late; });
    EXPECT_EQ(late, 1);
    StartAfresh("core/shutdown");
}

}  // namespace
