#include "engine/run.h"

#include <cstring>
#include <utility>

#include "engine/aligned_bytes.h"
#include "engine/audit_phase.h"
#include "engine/data_phase.h"
#include "engine/held_back_phase.h"
#include "engine/journal_phase.h"
#include "engine/metadata_phase.h"
#include "engine/remove_phase.h"
#include "engine/trim_phase.h"

namespace {

// The phases of a run, each with its part of the outcome.
struct RunPhases {
    explicit RunPhases(const RunPlan& plan, RunOutcome& outcome)
        : data(outcome.data), metadata(outcome.metadata), heldBack(plan, outcome.heldBack),
          journal(outcome.journal, false), remove(outcome.remove),
          journalAfterRemoval(outcome.journal, true), trim(outcome.trim), audit(outcome.audit) {}

    DataPhase data;
    MetadataPhase metadata;
    HeldBackPhase heldBack;
    JournalPhase journal;
    RemovePhase remove;
    JournalPhase journalAfterRemoval;
    TrimPhase trim;
    AuditPhase audit;
    // In the order they run.
    Phase* const list[8] = {&data,   &metadata,            &heldBack, &journal,
                            &remove, &journalAfterRemoval, &trim,     &audit};
};

// A stop request that came between phases, or in a phase that does not stop (the
// removal, which is the cleanup), ends the run as a stop: none is ever dropped. Where
// the run ended otherwise already, that end says more, and the request is let go.
void noteStopRequest(RunContext& run) {
    if (run.observer.takeStopRequest() && run.end == RunEnd::Completed) run.end = RunEnd::Stopped;
}

FreeSpaceReader readerOf(const RunPlan& plan, FreeSpaceReader given) {
    if (given || plan.extent != RunExtent::FreeSpace) return given;
    return [directory = plan.directory] { return platform::volumeSpace(directory); };
}

}  // namespace

std::vector<RunPhase> phasesOf(const RunPlan& plan) {
    RunOutcome unused;
    const RunPhases phases(plan, unused);
    std::vector<RunPhase> applying;
    for (const Phase* phase : phases.list) {
        if (phase->appliesTo(plan)) applying.push_back(phase->id());
    }
    return applying;
}

namespace {

// The phases of the plan, in their order, over `run`: each only while the run goes on,
// the cleanup however it ended. What a phase holds (the held-back file) goes with it.
void runPhases(RunContext& run, RunOutcome& outcome) {
    RunPhases phases(run.plan, outcome);
    for (Phase* phase : phases.list) {
        if (run.block && phase->appliesTo(run.plan)) phase->prepare(run);
    }
    for (Phase* phase : phases.list) {
        if (!phase->appliesTo(run.plan)) continue;
        if (run.end != RunEnd::Completed && !phase->cleansUp()) continue;
        run.observer.phaseBegan(phase->id());
        PhaseEnd ended = phase->run(run);
        if (run.end == RunEnd::Completed) {
            run.end = ended.end;
            outcome.failure = std::move(ended.failure);
        }
        if (outcome.data.fullSince && phase->keepsVolumeFull()) outcome.fullUntil = RunClock::now();
        noteStopRequest(run);
    }
    noteStopRequest(run);  // a run that never began (no buffer) lets a request go too
}

}  // namespace

RunOutcome runFill(const RunPlan& plan, RunObserver& observer, FreeSpaceReader readFreeSpace) {
    RunOutcome outcome;
    // One block buffer serves every block of the run; zero until a pattern is set.
    const AlignedBytes block = obtainAlignedBytes(fillBlockSize);
    if (block) std::memset(block.get(), 0, fillBlockSize);
    FreeSpaceWatch freeSpace(readerOf(plan, std::move(readFreeSpace)), 0);
    RunFootprint footprint(plan);
    RunFiles files(plan, observer, block.get(), footprint);
    MetadataSweep sweep(plan, observer, footprint);
    RunContext run{plan, observer, block.get(), freeSpace, files, sweep, footprint, RunEnd::Completed, {}, {}};
    if (!block) run.end = RunEnd::NoBuffer;
    if (block && plan.removeAtEnd) footprint.guardVolume();
    // What killed runs left in the directory goes first: nothing of a run may stay.
    if (block && wipesPastFullVolume(plan)) {
        outcome.foldersNotRemoved = removeLeftovers(plan.directory, observer);
    }
    runPhases(run, outcome);
    // The run's folder last, once every phase has taken out what it put there.
    footprint.removeFolder(outcome.foldersNotRemoved);
    outcome.end = run.end;
    files.countInto(outcome);
    outcome.freeSpaceReads = freeSpace.reads();
    observer.runEnded(outcome);
    return outcome;
}
