// The trim phase: once the run's files are removed, the volume is asked to give its
// free space back to the storage beneath it (an SSD, a thin-provisioned or virtual disk).
#pragma once

#include "engine/run_phase.h"

// Tells whether the volume gave its free space back, and when not why: the system's
// reason, or that files of the run are left (trimming beneath them would give nothing
// back) or that a stop ended the run (a trim may take minutes and cannot be cut short).
class TrimPhase final : public Phase {
public:
    explicit TrimPhase(TrimOutcome& outcome) : outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::Trim; }
    bool appliesTo(const RunPlan& plan) const override { return plan.trimAtEnd; }
    // It runs after a stop too, to say why it did not trim.
    bool cleansUp() const override { return true; }
    bool keepsVolumeFull() const override { return false; }
    PhaseEnd run(RunContext& run) override;

private:
    TrimOutcome& outcome_;
};
