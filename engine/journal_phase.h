// The journal phase of a full wipe whose files go: the metadata blocks of the run's
// files (directories, extent trees) came out of the free space too, the last of them so
// late that the journal still holds them. They are written in place before the files
// go, where the file system lets this process have it done; or they keep what they held.
#pragma once

#include "engine/run_phase.h"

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
