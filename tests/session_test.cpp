// A new session: the state every module starts from, and the order in which
// it is set up.
#include "platform/session.h"

#include "config/launcher_settings.h"
#include "config/localisation.h"
#include "core/game_paths.h"
#include "core/shutdown.h"
#include "core/tasks.h"
#include "engine/game_launch.h"
#include "mods/installed_mods.h"
#include "mods/mod_jobs.h"
#include "mods/ui/mods_manager_screen.h"
#include "platform/quit.h"
#include "screens/main_screen.h"
#include "screens/saved_games.h"
#include "support/game_folder.h"
#include "ui/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// Registered here in the reverse of the order they must run in.
std::vector<std::string> ran;
// Each part pushes its own tag into `ran`, so the test can read back the order in which the stages
// ran. All three share one module name, which lets StartAfresh and Parts pick them out.
const Session::Part queue_part("test/session_order", Session::Stage::FrameQueue, [] { ran.push_back("queue"); });
const Session::Part state_part("test/session_order", Session::Stage::State, [] { ran.push_back("state"); });
const Session::Part end_part("test/session_order", Session::Stage::EndWork, [] { ran.push_back("end"); });

// They are registered as FrameQueue, State, EndWork, but must run end, state, queue, so any order
// seen here comes from the stage and not from registration.
TEST(Session, PartsRunStageByStageWhateverOrderTheyRegisteredIn) {
    ran.clear();
    Session::Begin();
    EXPECT_EQ(ran, (std::vector<std::string>{"end", "state", "queue"}));
    ran.clear();
    // Starting afresh by this module's name must give the same stage order as a full Begin.
    StartAfresh("test/session_order");
    EXPECT_EQ(ran, (std::vector<std::string>{"end", "state", "queue"}));
    int listed = 0;
    // Adding the bool of each name match counts the parts listed under this module; a part listed
    // twice or left out would change the expected 3.
    for (const Session::PartInfo& part : Session::Parts()) listed += std::string(part.module) == "test/session_order";
    EXPECT_EQ(listed, 3);
}

// What the last session's workers queued, and what waits for later, never
// reaches the new session's frames; its work is waited for first.
TEST(Session, TheLastSessionsWorkEndsAndWhatItQueuedIsDropped) {
    // Everything from here to the worker sets up state that belongs to the old session: a wake
    // handler, a named frame thread, a canceller, a delayed closure and a worker that posts to the
    // frame.
    std::atomic<int> wakes{0}, ran_closures{0}, cancelled{0};
    Tasks::SetWakeHandler([&] { ++wakes; });
    Tasks::NameFrameThread();
    OnCancelRunningWork([&] { ++cancelled; });
    Tasks::PostLater(std::chrono::milliseconds(0), [&] { ++ran_closures; });
    std::atomic<bool> worker_done{false};
    ASSERT_TRUE(Tasks::Start([&] {
        Tasks::PostToFrame([&] { ++ran_closures; });
        worker_done = true;
    }));
    // Begin has to wait for the worker before dropping queues, otherwise its PostToFrame could
    // land in the new session's queue.
    Session::Begin();
    EXPECT_TRUE(worker_done) << "the worker is waited for";
    EXPECT_EQ(Tasks::RunningWorkers(), 0u);
    EXPECT_EQ(Tasks::QueuedForFrame(), 0u);
    EXPECT_FALSE(Tasks::UntilNextDelayed().has_value());
    // Draining reports how many closures ran. Zero, with `ran_closures` also zero, shows that
    // neither the delayed closure nor the worker's post survived.
    EXPECT_EQ(Tasks::DrainFrameTasks(), 0u);
    EXPECT_EQ(ran_closures, 0);
    EXPECT_FALSE(Tasks::OnFrameThread()) << "the new session names its frame thread";
    const int wakes_before = wakes.load();
    // With the old handler still set, this post would bump `wakes`.
    Tasks::PostToFrame([] {});
    EXPECT_EQ(wakes, wakes_before) << "the old wake handler is gone";
    EXPECT_FALSE(RunningWorkCancelled());
    CancelRunningWork();
    EXPECT_EQ(cancelled, 0) << "the old session's cancellers are forgotten";
    // CancelRunningWork above left this session cancelled, so Begin again gives the next test a
    // fresh one.
    Session::Begin();
}

// Every module a test or the launcher changes is back at its start value.
TEST(Session, EveryModulesStateStartsAfresh) {
    TempGameFolder game;
    // Each case pairs a change to one module's state with a check that the module is back at its
    // start value.
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> fresh;
    } cases[] = {
        {"language", [] { CurrentLanguage = "eng"; }, [] { return CurrentLanguage == "rus"; }},
        {"launcher settings", [] { launcher_settings.vk_link = "changed"; },
         [] { return launcher_settings.vk_link == DefaultLauncherSettings().vk_link; }},
        {"quit", [] { PostQuit(); }, [] { return !QuitPosted(); }},
        {"engine folders", [] { mod_dir = "appdata\\mods\\"; }, [] { return mod_dir.empty() && app_data_root.empty(); }},
        {"game launch", [] { game_launch.switches.lua_dbg = true; }, [] { return !game_launch.switches.lua_dbg; }},
        {"installed mods", [] { installed_mods.push_back({"available_addons/a", "a", false}); },
         [] { return installed_mods.empty(); }},
        {"mod jobs", [] { mod_jobs.moves.always_copy = true; conflict_pending = true; },
         [] { return !mod_jobs.moves.always_copy && !conflict_pending; }},
        {"mods manager", [] { mods_manager.confirm_uninstall = "a"; }, [] { return mods_manager.confirm_uninstall.empty(); }},
        {"main screen", [] { main_screen.enter_keys = true; }, [] { return !main_screen.enter_keys; }},
        {"saved games", [] { selected_save = "quick"; }, [] { return selected_save.empty(); }},
        {"window", [] { keep_running = false; first_frame_done = true; }, [] { return keep_running && !first_frame_done; }},
    };
    // Every change is made before a single ResetLauncherState, so that one call has to restore all
    // the modules together.
    for (const auto& c : cases) c.change();
    ResetLauncherState();
    for (const auto& c : cases) EXPECT_TRUE(c.fresh()) << c.what;
}

}  // namespace
