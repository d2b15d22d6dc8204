// The data phase: the fill files, over the free space or as many as the plan asks for.
#pragma once

#include "engine/run_phase.h"

class DataPhase final : public Phase {
public:
    explicit DataPhase(DataOutcome& outcome) : outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::Data; }
    bool appliesTo(const RunPlan& plan) const override { return plan.extent != RunExtent::NoFiles; }
    PhaseEnd run(RunContext& run) override;

private:
    DataOutcome& outcome_;
};

// Whether the data phase leaves its last file open for the metadata phase's top-up.
bool leavesFileForTopUp(const RunPlan& plan);
