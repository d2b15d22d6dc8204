#include "engine/data_phase.h"

#include "engine/fill_phase.h"
#include "platform/volume_accounting.h"

bool leavesFileForTopUp(const RunPlan& plan) {
    return wipesPastFullVolume(plan) && plan.sweepMetadata;
}

PhaseEnd DataPhase::run(RunContext& run) {
    const RunPlan& plan = run.plan;
    FillTarget target{plan.reserveBytes, plan.workingReserveBytes};
    const bool topUpFollows = leavesFileForTopUp(plan);
    if (topUpFollows) {
        // A sweeping run's data phase leaves the sweep its room: by way of the working
        // reserve, below which the volume counts as full, as any run's.
        const std::optional<platform::VolumeSpace> space = run.freeSpace.readNow();
        if (!space) return {RunEnd::SpaceUnknown};
        target.reserveBytes = sweepRoomBytes(*space, plan);
    }
    // A file system gives the blocks of files deleted just before only once their
    // removal is committed: committed first, so that the fill takes them too.
    if (wipesPastFullVolume(plan)) static_cast<void>(platform::flushVolume(plan.directory));
    RunEnd end = fillData(run, target, outcome_.fullSince);
    // The last file stays open for the top-up while the run goes on.
    if (end != RunEnd::Completed || !topUpFollows) end = run.files.closeLast(end);
    // From here a full wipe's volume is full, or nearly: the sweep's room is left.
    if (end == RunEnd::Completed && wipesPastFullVolume(plan) && !outcome_.fullSince) {
        outcome_.fullSince = RunClock::now();
    }
    if (end == RunEnd::Failed) return {end, run.files.failure()};
    return {end};
}
