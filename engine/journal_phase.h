// The journal phase of a full wipe whose files go: the metadata blocks of the run's
// files (directories, extent trees) came out of the free space too, the last of them so
// late that the journal still holds them. They are written in place before the files
// go, where the file system lets this process have it done; or they keep what they held.
#pragma once

#include <optional>
#include <string>

#include "engine/run_phase.h"
#include "platform/volume_accounting.h"

class JournalPhase final : public Phase {
public:
    explicit JournalPhase(JournalOutcome& outcome) : outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::Journal; }
    bool appliesTo(const RunPlan& plan) const override {
        return wipesPastFullVolume(plan) && plan.removeAtEnd;
    }
    PhaseEnd run(RunContext& run) override;

private:
    JournalOutcome& outcome_;
};

// Has the file system of `directory` write in place what it holds (and with
// `zeroJournal` zero its journal), where the system lets this process, telling how far
// it got in `reached`: nullopt, or the failure of the medium that stopped it.
std::optional<RunFailure> settleInPlace(const std::wstring& directory, bool zeroJournal,
                                        platform::JournalReach& reached);
