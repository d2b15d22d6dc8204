#include "engine/run.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/aligned_bytes.h"
#include "engine/fill_phase.h"
#include "engine/remove_phase.h"
#include "engine/run_files.h"
#include "engine/trim_phase.h"

namespace {

FreeSpaceWatch freeSpaceWatchOf(const RunPlan& plan, FreeSpaceReader reader) {
    if (!reader && plan.extent == RunExtent::FreeSpace) {
        reader = [directory = plan.directory] { return platform::volumeSpace(directory); };
    }
    const bool working = plan.reserveBytes == 0 && plan.workingReserveBytes > 0;
    return FreeSpaceWatch(std::move(reader), working ? plan.workingReserveBytes : plan.reserveBytes);
}

}  // namespace

RunOutcome runFill(const RunPlan& plan, RunObserver& observer, FreeSpaceReader readFreeSpace) {
    // One block buffer serves every block of the run; zero until a pattern is set.
    const AlignedBytes block = obtainAlignedBytes(fillBlockSize);
    if (block) std::memset(block.get(), 0, fillBlockSize);
    RunFiles files(plan, observer, block.get());
    FreeSpaceWatch freeSpace = freeSpaceWatchOf(plan, std::move(readFreeSpace));

    RunEnd end = RunEnd::NoBuffer;
    std::optional<std::chrono::steady_clock::time_point> fullSince;
    if (block) {
        observer.phaseBegan(RunPhase::Data);
        end = fillData(plan, observer, files, freeSpace, fullSince);
    }
    // A request that came after the last block report is dropped here.
    if (end != RunEnd::Stopped) observer.takeStopRequest();
    // After a stop the last file is closed but not read back: a stop must not wait for
    // a whole file's reading; after a failure it is not read back either.
    const FileStep lastClose = files.closeOpen(end != RunEnd::Stopped && end != RunEnd::Failed);
    if (lastClose == FileStep::Stopped) end = RunEnd::Stopped;
    // A failure of the medium says more about the run than how it was ending.
    if (lastClose == FileStep::Failed && endsAtFirstFailure(plan)) end = RunEnd::Failed;

    RunOutcome outcome;
    outcome.end = end;
    if (end == RunEnd::Failed) outcome.failure = files.failure();
    files.countInto(outcome);
    outcome.freeSpaceReads = freeSpace.reads();
    if (plan.removeAtEnd) {
        observer.phaseBegan(RunPhase::Remove);
        removeRunFiles(files.created(), outcome);
    }
    if (fullSince) {
        outcome.fullSince = fullSince;
        outcome.fullUntil = std::chrono::steady_clock::now();
    }
    if (plan.trimAtEnd) {
        observer.phaseBegan(RunPhase::Trim);
        trimFreeSpaceAtEnd(plan, outcome);
    }
    observer.runEnded(outcome);
    return outcome;
}
