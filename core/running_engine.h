#pragma once
// Whether the game is running, for every launcher of the game folder. The
// engine runs on a worker while the launcher stays usable, and a launcher may
// end while the game goes on; what the engine is using (its mod folder, the
// shader cache, user.ltx) must not change under it. So the engine's process
// id and start time are kept in a file while it runs; a launcher started
// later still sees it, and a process id the system has since given to
// another process (another start time) does not count.
#include <sys/types.h>

#include <string>


// The short reason a change is refused for while the game runs.
inline constexpr const char* kGameRunningReason = "the game is running";

// Right after the engine (or its runner) was started: records it. Any thread.
void RecordRunningEngine(pid_t pid);

// The engine has ended: the record goes. Any thread.
void ForgetRunningEngine();

// True while the engine recorded by this launcher, or by any launcher of this
// game folder, runs. Any thread; cheap enough for every frame (one small
// file read and one /proc read).
bool GameRunning();

// The start time of a process (clock ticks since boot, /proc/<pid>/stat);
// empty when there is no such process.
std::string ProcessStartTime(pid_t pid);
