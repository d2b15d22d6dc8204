// The trim phase: once the run's files are removed, the volume is asked to give its
// free space back to the storage beneath it (an SSD, a thin-provisioned or virtual disk).
#pragma once

#include "engine/run_observer.h"
#include "engine/run_plan.h"

// Trims the free space of the plan's directory's volume and tells `outcome` whether it
// worked, and when not why: the system's reason, or that files of the run are left
// (trimming beneath them would give nothing back) or that a stop ended the run (a trim
// may take minutes and cannot be cut short).
void trimFreeSpaceAtEnd(const RunPlan& plan, RunOutcome& outcome);
