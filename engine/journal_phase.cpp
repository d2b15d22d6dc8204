/*
 * Turns the platform's settling of a volume's journal into a run failure, and runs it with zeroing
 * as the journal phase.
 */
#include "engine/journal_phase.h"

std::optional<RunFailure> settleInPlace(const std::wstring& directory, bool zeroJournal,
                                        platform::JournalReach& reached) {
    const platform::Result settled = platform::settleJournal(directory, zeroJournal, reached);
    if (settled) return std::nullopt;
    // Any refusal counts as a Flush failure of the directory.
    return RunFailure{RunOperation::Flush, settled.error(), directory};
}

PhaseEnd JournalPhase::run(RunContext& run) {
    outcome_.journalBytes = platform::journalFacts(run.plan.directory).bytes;
    // The outcome's `reached` tells how far the zeroing got.
    std::optional<RunFailure> failure = settleInPlace(run.plan.directory, true, outcome_.reached);
    if (failure) return {RunEnd::Failed, std::move(failure)};
    return {};
}
