// The remove phase: the files a run created, and only those, taken off the volume; the
// metadata sweep's entries after them. The cleanup: it runs however the run ended.
#pragma once

#include "engine/run_phase.h"

class RemovePhase final : public Phase {
public:
    explicit RemovePhase(RemoveOutcome& outcome) : outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::Remove; }
    bool appliesTo(const RunPlan& plan) const override { return plan.removeAtEnd; }
    bool cleansUp() const override { return true; }
    PhaseEnd run(RunContext& run) override;

private:
    RemoveOutcome& outcome_;
};
