// The metadata phase of a full wipe: the sweep (engine/metadata_sweep.h) while the fill
// files hold the data space, the journal gone round where the file system tells how far
// it has gone, and the top-up of what the sweep left.
#pragma once

#include "engine/run_phase.h"

class MetadataPhase final : public Phase {
public:
    explicit MetadataPhase(MetadataOutcome& outcome) : outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::Metadata; }
    bool appliesTo(const RunPlan& plan) const override;
    // The sweep's directories are placed before the data phase fills the volume.
    void prepare(RunContext& run) override;
    PhaseEnd run(RunContext& run) override;

private:
    SweepEnd sweep(RunContext& run);
    RunEnd fillWhatClosingGivesBack(RunContext& run, std::optional<RunClock::time_point>& fullAlready);

    MetadataOutcome& outcome_;
    std::optional<RunFailure> failure_;  // of the journal step, after the sweep
};
