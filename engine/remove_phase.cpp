#include "engine/remove_phase.h"

PhaseEnd RemovePhase::run(RunContext& run) {
    run.doBeforeRemoval();
    const std::int64_t entries = run.files.createdCount() + run.sweep.files();
    std::int64_t removed = 0;
    run.observer.removing(0, entries);
    const auto removedOne = [&run, &removed, entries] {
        if (++removed % 256 == 0 || removed == entries) run.observer.removing(removed, entries);
    };
    run.files.removeAll(outcome_, removedOne);
    // The sweep's files go last: with the data space free again, a file system whose
    // records are full (btrfs) removes them fast.
    run.sweep.removeAll(outcome_.notRemoved, removedOne);
    run.footprint.removeFolder(outcome_.notRemoved);
    return {};
}
