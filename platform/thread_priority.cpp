#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id
// changes that thread alone.
id_t ThisThreadId() { return static_cast<id_t>(syscall(SYS_gettid)); }
}  // namespace

int ThisThreadNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, ThisThreadId());
    return errno == 0 ? nice : 0;
}

void LowerThisThreadPriority() {
    // Failing leaves the thread as it was: slower frames on a busy machine,
    // nothing worse.
    (void)setpriority(PRIO_PROCESS, ThisThreadId(), std::min(ThisThreadNice() + kBackgroundNice, 19));
}

void KeepThisThreadBelowMain() {
    errno = 0;
    const int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) return;
    const int wanted = std::min(main_nice + kBackgroundNice, 19);
    if (ThisThreadNice() < wanted) (void)setpriority(PRIO_PROCESS, ThisThreadId(), wanted);
}
