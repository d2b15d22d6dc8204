#include "engine/journal_phase.h"

#include "platform/volume_accounting.h"

PhaseEnd JournalPhase::run(RunContext& run) {
    const platform::Result settled = platform::settleJournal(run.plan.directory);
    outcome_.settled = static_cast<bool>(settled);
    if (!settled) outcome_.error = settled.error();
    return {};
}
