// The space a volume holds back from every writer (ext4's reserved clusters), written
// while it is released for a moment at the end of a full wipe's filling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/run_observer.h"
#include "engine/run_plan.h"

struct HeldBackWrite {
    bool released = false;        // the volume let the space go for the moment
    std::string releaseError;     // UTF-8: why not, when it did not
    std::int64_t bytes = 0;       // written and flushed into it
    bool stopped = false;         // a stop request cut the writing short
    std::optional<RunFailure> failure;  // the medium or the file system failed
};

// With the run's files holding every block the volume gives: releases what it holds
// back, writes it into one file at `path` (blocks of the plan's pattern, then smaller
// writes down to the allocation unit) until the volume is full, flushes the file,
// removes it and puts the volume's setting back, in that order and at once, however
// the writing went. `block` is a buffer of fillBlockSize bytes the function may use.
HeldBackWrite writeHeldBack(const RunPlan& plan, RunObserver& observer, unsigned char* block,
                            const std::wstring& path);
