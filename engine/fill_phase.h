// The data phase: one fill loop for both extents, N files of M MiB or the volume's
// free space, writing one block at a time and reporting every block.
#pragma once

#include <chrono>
#include <optional>

#include "engine/free_space_watch.h"
#include "engine/run_files.h"
#include "engine/run_observer.h"
#include "engine/run_plan.h"

// Writes the run's files through `files` until the plan is done, a stop request ends
// it or (Strict) a failure does; the last file is left open for the run to close.
// `freeSpace` follows the volume of a FreeSpace run, at first down to its working
// reserve, if any; `fullSince` is set when the fill goes below that. With
// `continueOpenFile`, the file `files` holds open takes blocks first, beyond the plan's
// file size, until the volume refuses one; the files after it are numbered from
// `firstIndex`.
RunEnd fillData(const RunPlan& plan, RunObserver& observer, RunFiles& files,
                FreeSpaceWatch& freeSpace,
                std::optional<std::chrono::steady_clock::time_point>& fullSince,
                std::int64_t firstIndex = 0, bool continueOpenFile = false);
