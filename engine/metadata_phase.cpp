#include "engine/metadata_phase.h"

#include <algorithm>

#include "engine/data_phase.h"
#include "engine/fill_phase.h"
#include "engine/journal_phase.h"
#include "platform/volume_accounting.h"

bool MetadataPhase::appliesTo(const RunPlan& plan) const { return leavesFileForTopUp(plan); }

void MetadataPhase::prepare(RunContext& run) {
    if (run.plan.sweepMetadata) run.sweep.placeEarly();
}

SweepEnd MetadataPhase::sweep(RunContext& run) {
    // Files held open without a name take handles beside the fill files' own.
    const std::int64_t atMost = run.plan.unnamedFilesAtMost;
    const std::int64_t unnamedAtMost =
        atMost < 0 ? -1 : std::max<std::int64_t>(0, atMost - run.files.unnamedKept());
    SweepEnd swept = run.sweep.run(run.freeSpace.readNow(), unnamedAtMost);
    if (swept == SweepEnd::Refused || swept == SweepEnd::Limit) {
        swept = run.sweep.cycleJournal().value_or(swept);
    }
    outcome_.files = run.sweep.files();
    outcome_.limit = run.sweep.limit();
    outcome_.journalGoneRound = run.sweep.journalGoneRound();
    outcome_.unreachedInodes = run.sweep.unreachedInodes();
    // The sweep's files go now, and the top-up takes what they held: what their removal
    // gives back (XFS frees the inode chunks they emptied, whose freed inodes still hold
    // what deleted files kept inline; the removal's records are journaled) is written
    // over by the fill, where a removal at the end would leave it free. The metadata
    // blocks they took are written in place first, where the file system lets this
    // process; not after a stop, which only undoes.
    if (swept == SweepEnd::Refused || swept == SweepEnd::Limit) {
        platform::JournalReach reached;
        if (std::optional<RunFailure> failure = settleInPlace(run.plan.directory, false, reached)) {
            failure_ = std::move(failure);
            swept = SweepEnd::Failed;
        }
    }
    run.sweep.removeAll(outcome_.notRemoved);
    run.footprint.removeFolder(outcome_.notRemoved);
    return swept;
}

// A file system may set blocks aside for a file as its writeback goes (ext4's
// preallocation), count them as taken, and refuse the file's next write while some are
// still unused; only the file's closing lets them go, unwritten, holding what they held
// before. So the last file is closed, the volume written out, and what came free goes
// to one more file.
RunEnd MetadataPhase::fillWhatClosingGivesBack(RunContext& run, std::optional<RunClock::time_point>& fullAlready) {
    const std::optional<platform::VolumeSpace> before = platform::volumeSpace(run.plan.directory);
    RunEnd end = run.files.closeLast(RunEnd::Completed);
    if (end != RunEnd::Completed) return end;
    static_cast<void>(platform::flushVolume(run.plan.directory));
    const std::optional<platform::VolumeSpace> after = platform::volumeSpace(run.plan.directory);
    if (!before || !after || after->allFreeBytes - before->allFreeBytes < std::max<std::int64_t>(after->blockBytes, 1)) {
        return end;
    }
    return fillData(run, {0, 0, run.files.nextIndex(), false}, fullAlready);
}

PhaseEnd MetadataPhase::run(RunContext& run) {
    run.makeWhileEntriesLeft();
    // The top-up goes on in the file the data phase left open, or one made now: once
    // the sweep has taken every free entry, no new file could be made.
    if (!run.files.isOpen() && run.files.begin(run.files.nextIndex()) == FileStep::Failed) {
        return {run.files.closeLast(RunEnd::Failed), run.files.failure()};
    }
    RunEnd end = RunEnd::Completed;
    std::optional<RunFailure> failure;
    switch (sweep(run)) {
        case SweepEnd::Stopped: end = RunEnd::Stopped; break;
        case SweepEnd::Failed:
            end = RunEnd::Failed;
            failure = failure_ ? failure_ : run.sweep.failure();
            break;
        case SweepEnd::Refused:
        case SweepEnd::Limit: {
            // The room the sweep left goes to the fill files, and with it what files
            // deleted lately gave back only once their removal was committed.
            static_cast<void>(platform::flushVolume(run.plan.directory));
            std::optional<RunClock::time_point> fullAlready;
            end = fillData(run, {0, 0, run.files.nextIndex(), true}, fullAlready);
            if (end == RunEnd::Completed) end = fillWhatClosingGivesBack(run, fullAlready);
            break;
        }
    }
    end = run.files.closeLast(end);
    if (end == RunEnd::Failed && !failure) failure = run.files.failure();
    return {end, failure};
}
