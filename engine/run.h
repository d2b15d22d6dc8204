// A run, from its plan to its end: the phases in order, on the calling thread.
#pragma once

#include <vector>

#include "engine/free_space_watch.h"
#include "engine/run_observer.h"
#include "engine/run_plan.h"

// Carries out `plan`, telling `observer` what happens, and ends with
// observer.runEnded(). A FreeSpace run reads the free space with `readFreeSpace`, or
// when it is empty with platform::volumeSpace of the plan's directory.
RunOutcome runFill(const RunPlan& plan, RunObserver& observer, FreeSpaceReader readFreeSpace = {});

// The phases a run of `plan` has, in the order they run (after a stop or a failure
// only the cleanup among them runs).
std::vector<RunPhase> phasesOf(const RunPlan& plan);
