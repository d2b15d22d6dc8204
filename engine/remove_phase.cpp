#include "engine/remove_phase.h"

PhaseEnd RemovePhase::run(RunContext& run) {
    run.doBeforeRemoval();
    run.files.removeAll(outcome_);
    // The sweep's files go last: with the data space free again, a file system whose
    // records are full (btrfs) removes them fast.
    run.sweep.removeAll(outcome_.notRemoved);
    return {};
}
