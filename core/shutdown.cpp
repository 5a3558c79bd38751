#include "core/shutdown.h"

#include "platform/session.h"

#include <mutex>
#include <vector>

namespace {

// Never destroyed: a signal may arrive while static objects are torn down at
// process end, and the signal watcher then still calls in here.
struct Cancellers {
    std::mutex mutex;
    std::vector<std::function<void()>> list;
    bool ran = false;
};
Cancellers& Get() {
    static Cancellers* c = new Cancellers;
    return *c;
}

// A session starts with no cancellers and nothing cancelled. Last, with the
// frame queue: the steps before may wait for work that registers one.
void Forget() {
    Cancellers& c = Get();
    std::lock_guard lock(c.mutex);
    c.list.clear();
    c.ran = false;
}
const Session::Part part("core/shutdown", Session::Stage::FrameQueue, Forget);

}  // namespace

void OnCancelRunningWork(std::function<void()> cancel) {
    Cancellers& c = Get();
    {
        std::lock_guard lock(c.mutex);
        if (!c.ran) {
            c.list.push_back(std::move(cancel));
            return;
        }
    }
    // Work started after the end was asked for stops at once.
    cancel();
}

void CancelRunningWork() {
    Cancellers& c = Get();
    std::vector<std::function<void()>> run;
    {
        std::lock_guard lock(c.mutex);
        if (c.ran) return;
        c.ran = true;
        run.swap(c.list);
    }
    for (auto& cancel : run) cancel();
}

bool RunningWorkCancelled() {
    Cancellers& c = Get();
    std::lock_guard lock(c.mutex);
    return c.ran;
}
