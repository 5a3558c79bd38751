#include "platform/session.h"

namespace Session {

namespace {

// Built on first use: the parts register while static objects of other
// files are still being constructed.
std::vector<PartInfo>& Registry() {
    static std::vector<PartInfo> parts;
    return parts;
}

}  // namespace

Part::Part(const char* module, Stage stage, Fresh fresh) { Registry().push_back({module, stage, fresh}); }

const std::vector<PartInfo>& Parts() { return Registry(); }

void Begin() {
    for (Stage stage : {Stage::CancelWork, Stage::EndWork, Stage::State, Stage::FrameQueue})
        for (const PartInfo& part : Registry())
            if (part.stage == stage) part.fresh();
}

}  // namespace Session
