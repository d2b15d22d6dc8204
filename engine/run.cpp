#include "engine/run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/aligned_bytes.h"
#include "engine/fill_phase.h"
#include "engine/held_back_phase.h"
#include "engine/metadata_sweep.h"
#include "engine/remove_phase.h"
#include "engine/run_files.h"
#include "engine/trim_phase.h"

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

FreeSpaceWatch freeSpaceWatchOf(const RunPlan& plan, FreeSpaceReader reader) {
    const bool working = plan.reserveBytes == 0 && plan.workingReserveBytes > 0;
    return FreeSpaceWatch(std::move(reader), working ? plan.workingReserveBytes : plan.reserveBytes);
}

// A run that goes on past the full volume: the sweep, the held-back space, or both.
bool wipesPastFullVolume(const RunPlan& plan) {
    return plan.extent == RunExtent::FreeSpace && plan.reserveBytes == 0 &&
           (plan.sweepMetadata || plan.releaseHeldBack);
}

// Closes the file the fill left open, which may change how the fill ended.
RunEnd closeLastFile(const RunPlan& plan, RunObserver& observer, RunFiles& files, RunEnd end) {
    // A request that came after the last block report is dropped here.
    if (end != RunEnd::Stopped) observer.takeStopRequest();
    // After a stop the last file is closed but not read back: a stop must not wait for
    // a whole file's reading; after a failure it is not read back either.
    const FileStep lastClose = files.closeOpen(end != RunEnd::Stopped && end != RunEnd::Failed);
    if (lastClose == FileStep::Stopped) return RunEnd::Stopped;
    // A failure of the medium says more about the run than how it was ending.
    if (lastClose == FileStep::Failed && endsAtFirstFailure(plan)) return RunEnd::Failed;
    return end;
}

// What a full wipe does once the data phase has filled the volume (down to the sweep's
// room): the sweep and the top-up after it, the reading of what no write reached, and
// the held-back space.
class WipeCompletion {
public:
    WipeCompletion(const RunPlan& plan, RunObserver& observer, RunFiles& files,
                   MetadataSweep& sweep, unsigned char* block, RunOutcome& outcome)
        : plan_(plan), observer_(observer), files_(files), sweep_(sweep), block_(block),
          outcome_(outcome), heldBack_(plan) {}

    RunEnd run(FreeSpaceWatch& freeSpace) {
        if (plan_.releaseHeldBack) {
            heldBack_.prepare(heldBackFilePath(plan_.directory, platform::currentProcessId()));
        }
        if (plan_.sweepMetadata) {
            observer_.phaseBegan(RunPhase::Metadata);
            const RunEnd swept = sweepThenTopUp(freeSpace);
            if (swept != RunEnd::Completed) return swept;
        }
        outcome_.unreached = platform::unreachedSpace(plan_.directory);
        const RunEnd end = plan_.releaseHeldBack ? writeHeldBackSpace() : RunEnd::Completed;
        if (plan_.removeAtEnd) settleJournal();
        return end;
    }

private:
    // The metadata blocks of the run's files (directories, extent trees) came out of
    // the free space too, the last of them so late that the journal still holds them:
    // they are written in place before the files go, where the file system lets this
    // process have it done; or they keep what they held before.
    void settleJournal() { static_cast<void>(platform::settleJournal(plan_.directory)); }

    RunEnd sweepThenTopUp(FreeSpaceWatch& freeSpace) {
        // The top-up goes on in the file the data phase left open, or one made now:
        // once the sweep has taken every free entry, no new file could be made.
        if (!files_.isOpen()) {
            const FileStep begun = files_.begin(files_.nextIndex());
            if (begun == FileStep::Failed) return closeLastFile(plan_, observer_, files_, RunEnd::Failed);
        }
        const std::optional<platform::VolumeSpace> space = freeSpace.readNow();
        SweepEnd swept = sweep_.run(space);
        if (swept == SweepEnd::Refused || swept == SweepEnd::Limit) {
            swept = sweep_.cycleJournal().value_or(swept);
        }
        outcome_.metadataFiles = sweep_.files();
        outcome_.metadataLimit = sweep_.limit();
        // Where the fill files stay, the sweep's go now and the top-up takes what they
        // held: the volume is left full but for what no write reaches. Where the fill
        // files go too, the sweep's go after them, much faster on a file system whose
        // records are full (btrfs) once its data space is free.
        if (!plan_.removeAtEnd) {
            settleJournal();
            sweep_.removeAll(outcome_);
        }
        if (swept == SweepEnd::Stopped) return closeLastFile(plan_, observer_, files_, RunEnd::Stopped);
        if (swept == SweepEnd::Failed) {
            outcome_.failure = sweep_.failure();
            return closeLastFile(plan_, observer_, files_, RunEnd::Failed);
        }
        // The room the sweep left goes to the fill files.
        RunPlan topUp = plan_;
        topUp.workingReserveBytes = 0;
        freeSpace.setReserve(0);
        std::optional<TimePoint> unused;
        const RunEnd end =
            fillData(topUp, observer_, files_, freeSpace, unused, files_.nextIndex(), true);
        return closeLastFile(plan_, observer_, files_, end);
    }

    RunEnd writeHeldBackSpace() {
        const HeldBackWrite written = heldBack_.write(observer_, block_);
        outcome_.heldBackBytes = written.bytes;
        outcome_.heldBackError = written.releaseError;
        if (written.failure) {
            outcome_.failure = written.failure;
            return RunEnd::Failed;
        }
        if (written.stopped) return RunEnd::Stopped;
        if (written.released && outcome_.unreached) {
            std::erase_if(*outcome_.unreached,
                          [](const platform::UnreachedSpace& space) { return space.releasable; });
        }
        return RunEnd::Completed;
    }

    const RunPlan& plan_;
    RunObserver& observer_;
    RunFiles& files_;
    MetadataSweep& sweep_;
    unsigned char* block_;
    RunOutcome& outcome_;
    HeldBackFile heldBack_;
};

}  // namespace

RunOutcome runFill(const RunPlan& plan, RunObserver& observer, FreeSpaceReader readFreeSpace) {
    if (!readFreeSpace && plan.extent == RunExtent::FreeSpace) {
        readFreeSpace = [directory = plan.directory] { return platform::volumeSpace(directory); };
    }
    // One block buffer serves every block of the run; zero until a pattern is set.
    const AlignedBytes block = obtainAlignedBytes(fillBlockSize);
    if (block) std::memset(block.get(), 0, fillBlockSize);
    RunFiles files(plan, observer, block.get());
    MetadataSweep sweep(plan, observer);
    RunOutcome outcome;
    // The data phase of a sweeping run leaves the sweep its room.
    RunPlan dataPlan = plan;
    const bool pastFullVolume = wipesPastFullVolume(plan);

    RunEnd end = RunEnd::NoBuffer;
    std::optional<TimePoint> fullSince;
    if (block && pastFullVolume) {
        // What killed runs left in the directory goes first: nothing of a run may stay.
        outcome.notRemoved = removeLeftoverRunFolders(plan.directory);
    }
    if (block && pastFullVolume && plan.sweepMetadata) {
        const std::optional<platform::VolumeSpace> space = readFreeSpace();
        if (space) {
            dataPlan.reserveBytes = sweepRoomBytes(*space, plan);
            dataPlan.workingReserveBytes = 0;
        }
        if (!space) end = RunEnd::SpaceUnknown;
    }
    FreeSpaceWatch freeSpace = freeSpaceWatchOf(dataPlan, readFreeSpace);
    if (block && end != RunEnd::SpaceUnknown) {
        observer.phaseBegan(RunPhase::Data);
        end = fillData(dataPlan, observer, files, freeSpace, fullSince);
    }
    // A sweeping run's last file stays open for the top-up.
    if (end != RunEnd::Completed || !pastFullVolume || !plan.sweepMetadata) {
        end = closeLastFile(plan, observer, files, end);
    }
    if (end == RunEnd::Completed && pastFullVolume) {
        // From here the volume is full, or nearly: the sweep's room is left.
        if (!fullSince) fullSince = std::chrono::steady_clock::now();
        end = WipeCompletion(plan, observer, files, sweep, block.get(), outcome).run(freeSpace);
    }

    outcome.end = end;
    if (end == RunEnd::Failed && !outcome.failure) outcome.failure = files.failure();
    files.countInto(outcome);
    outcome.freeSpaceReads = freeSpace.reads();
    if (plan.removeAtEnd) {
        observer.phaseBegan(RunPhase::Remove);
        removeRunFiles(files.created(), outcome);
    }
    // The sweep's files go last, and whether or not the fill files go: with the data
    // space free again, a file system whose records are full (btrfs) removes them fast.
    sweep.removeAll(outcome);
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
