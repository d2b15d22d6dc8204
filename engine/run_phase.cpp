/*
 * Tells whether a plan makes a full wipe, and gives each run phase the word the events use for it.
 */
#include "engine/run_phase.h"

bool wipesPastFullVolume(const RunPlan& plan) {
    return plan.extent == RunExtent::FreeSpace && plan.reserveBytes == 0 &&
           (plan.sweepMetadata || plan.releaseHeldBack);
}

const char* runPhaseName(RunPhase phase) {
    switch (phase) {
        case RunPhase::Metadata: return "metadata";
        case RunPhase::HeldBack: return "held-back";
        case RunPhase::Journal: return "journal";
        case RunPhase::Remove: return "remove";
        case RunPhase::Trim: return "trim";
        case RunPhase::Audit: return "audit";
        // Data, and any value no case names, leaves the switch and answers "data".
        case RunPhase::Data: break;
    }
    return "data";
}
