#include "engine/trim_phase.h"

#include "platform/trim.h"

void trimFreeSpaceAtEnd(const RunPlan& plan, RunOutcome& outcome) {
    outcome.trimmed = false;
    if (!outcome.notRemoved.empty()) {
        outcome.trimError = "files of the run are left on the volume";
        return;
    }
    if (outcome.end == RunEnd::Stopped) {
        outcome.trimError = "the run was stopped";
        return;
    }
    const platform::SystemAnswer answer = platform::trimFreeSpace(plan.directory);
    outcome.trimmed = answer.done;
    if (!answer.done) outcome.trimError = answer.reason;
}
