#pragma once
// The launcher's module state belongs to one session, from start-up to the
// end. Each module that keeps state between frames says, from its own .cpp,
// how that state returns to how the process starts, with a file-static
//
//     const Session::Part part("engine/version_check", Session::Stage::State, [] { version = {}; });
//
// The shell begins the session once at start-up, before the window opens;
// a test begins one for each game folder it makes, so every test starts from
// the state a fresh launcher has.
#include <vector>

namespace Session {

// The order in which a new session is set up: the previous session's running
// jobs are asked to stop (downloads, the catalogue load, the version check),
// then its work ends (its workers are waited for, the Discord worker stops),
// then every module's state starts afresh, and the frame queue is emptied
// last, since the steps before it may wait for workers that queue results.
enum class Stage { CancelWork, EndWork, State, FrameQueue };

using Fresh = void (*)();

struct PartInfo {
    const char* module;  // the source file's path without extension, e.g. "core/tasks"
    Stage stage;
    Fresh fresh;
};

// Registers a part for the whole process. Only for objects of static storage
// duration: a module's .cpp holds one.
class Part {
public:
    Part(const char* module, Stage stage, Fresh fresh);
};

// Every part registered, in the order of registration.
const std::vector<PartInfo>& Parts();

// Sets up a new session: runs every part's `fresh`, stage by stage, in the
// order of registration within a stage. Frame thread; no frame is drawn
// meanwhile.
void Begin();

}  // namespace Session
