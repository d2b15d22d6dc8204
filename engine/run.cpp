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
          journal(outcome.journal), remove(outcome.remove), trim(outcome.trim), audit(outcome.audit) {}

    DataPhase data;
    MetadataPhase metadata;
    HeldBackPhase heldBack;
    JournalPhase journal;
    RemovePhase remove;
    TrimPhase trim;
    AuditPhase audit;
    // In the order they run.
    Phase* const list[7] = {&data, &metadata, &heldBack, &journal, &remove, &trim, &audit};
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

RunOutcome runFill(const RunPlan& plan, RunObserver& observer, FreeSpaceReader readFreeSpace) {
    RunOutcome outcome;
    // One block buffer serves every block of the run; zero until a pattern is set.
    const AlignedBytes block = obtainAlignedBytes(fillBlockSize);
    if (block) std::memset(block.get(), 0, fillBlockSize);
    FreeSpaceWatch freeSpace(readerOf(plan, std::move(readFreeSpace)), 0);
    RunFiles files(plan, observer, block.get());
    MetadataSweep sweep(plan, observer);
    RunContext run{plan, observer, block.get(), freeSpace, files, sweep, RunEnd::Completed, {}, {}};
    RunPhases phases(plan, outcome);

    if (!block) run.end = RunEnd::NoBuffer;
    // What killed runs left in the directory goes first: nothing of a run may stay.
    if (block && wipesPastFullVolume(plan)) {
        outcome.leftoversNotRemoved = removeLeftoverRunFolders(plan.directory);
    }
    for (Phase* phase : phases.list) {
        if (block && phase->appliesTo(plan)) phase->prepare(run);
    }
    for (Phase* phase : phases.list) {
        if (!phase->appliesTo(plan)) continue;
        if (run.end != RunEnd::Completed && !phase->cleansUp()) continue;
        observer.phaseBegan(phase->id());
        PhaseEnd ended = phase->run(run);
        if (run.end == RunEnd::Completed) {
            run.end = ended.end;
            outcome.failure = std::move(ended.failure);
        }
        if (outcome.data.fullSince && phase->keepsVolumeFull()) outcome.fullUntil = RunClock::now();
        noteStopRequest(run);
    }
    noteStopRequest(run);  // a run that never began (no buffer) lets a request go too
    outcome.end = run.end;
    files.countInto(outcome);
    outcome.freeSpaceReads = freeSpace.reads();
    observer.runEnded(outcome);
    return outcome;
}
