// The journal phase of a full wipe, after the last metadata the run writes, and again
// after its removal: what the file system holds is written in place (the metadata
// blocks of the run's files came out of the free space too, the last of them so late
// that the journal still holds them), and its journal, which holds copies of recently
// changed records (inode tables with small files and link targets, directory blocks
// with names), zeroed where the file system lets this process (ext4, as the
// administrator); elsewhere the metadata phase went round it with the sweep's records.
#pragma once

#include <optional>
#include <string>

#include "engine/run_phase.h"
#include "platform/volume_accounting.h"

class JournalPhase final : public Phase {
public:
    // `afterRemoval`: the second one, once the run's files are gone.
    JournalPhase(JournalOutcome& outcome, bool afterRemoval)
        : outcome_(outcome), afterRemoval_(afterRemoval) {}

    RunPhase id() const override { return RunPhase::Journal; }
    bool appliesTo(const RunPlan& plan) const override {
        return wipesPastFullVolume(plan) && (!afterRemoval_ || plan.removeAtEnd);
    }
    PhaseEnd run(RunContext& run) override;

private:
    JournalOutcome& outcome_;
    const bool afterRemoval_;
};

// Has the file system of `directory` write in place what it holds (and with
// `zeroJournal` zero its journal), where the system lets this process, telling how far
// it got in `reached`: nullopt, or the failure of the medium that stopped it.
std::optional<RunFailure> settleInPlace(const std::wstring& directory, bool zeroJournal,
                                        platform::JournalReach& reached);
