// The fill loop of the data phase and of the metadata phase's top-up: N files of M MiB
// or the volume's free space, writing one block at a time and reporting every block.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/run_outcome.h"
#include "engine/run_phase.h"

// How far a fill goes, as the phase that runs it makes it from the plan.
struct FillTarget {
    std::int64_t reserveBytes = 0;         // as RunPlan::reserveBytes
    // As RunPlan::workingReserveBytes, above reserveBytes: from there on the volume
    // counts as full.
    std::int64_t workingReserveBytes = 0;
    std::int64_t firstIndex = 0;           // the index of its first new file
    // The file the run holds open takes blocks first, beyond the plan's file size, until
    // the volume refuses one.
    bool continueOpenFile = false;
};

// Writes the run's files until the plan and the target are done, a stop request ends
// it or (Strict) a failure does; the last file is left open for the phase to close.
// A FreeSpace run follows the volume with the run's free-space watch, at first down to
// the target's working reserve, if any; `fullSince` is set when the fill goes below that.
RunEnd fillData(RunContext& run, const FillTarget& target,
                std::optional<RunClock::time_point>& fullSince);
