/*
 * Trims the volume only when no files of the run remain and no stop ended it, and otherwise
 * records why; trimmed is reset first, so a refusal reads false.
 */
#include "engine/trim_phase.h"

#include "platform/trim.h"

PhaseEnd TrimPhase::run(RunContext& run) {
    outcome_.trimmed = false;
    if (run.files.anyLeft() || run.sweep.anyLeft()) {
        outcome_.error = "files of the run are left on the volume";
    } else if (run.end == RunEnd::Stopped) {
        outcome_.error = "the run was stopped";
    } else {
        const platform::SystemAnswer answer = platform::trimFreeSpace(run.plan.directory);
        outcome_.trimmed = answer.done;
        if (!answer.done) outcome_.error = answer.reason;
    }
    return {};
}
