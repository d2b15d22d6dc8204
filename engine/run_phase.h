// One phase of a run, in the manner of an I/O engine's table of operations: what it is
// called, whether a plan has it, and its step over the context that every phase of the
// run shares. The run (engine/run.cpp) is the list of phases and a loop over it.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/free_space_watch.h"
#include "engine/metadata_sweep.h"
#include "engine/run_footprint.h"
#include "engine/run_files.h"
#include "engine/run_observer.h"
#include "engine/run_outcome.h"
#include "engine/run_plan.h"

// What the phases of one run share: the plan, read-only; the run's files (the fill
// files, the sweep's entries, and its footprint: the run's folder and guardian); the
// block buffer; the free-space watch; the observer; and how the run ends so far. A phase writes its own part of the outcome, which it is
// given when it is made, and reads no other phase's.
struct RunContext {
    const RunPlan& plan;
    RunObserver& observer;
    unsigned char* const block;  // fillBlockSize bytes
    FreeSpaceWatch& freeSpace;
    RunFiles& files;
    MetadataSweep& sweep;
    RunFootprint& footprint;
    // Completed while the run goes on; else how an earlier phase ended it.
    RunEnd end = RunEnd::Completed;
    // What later phases need made while the volume still takes new files (put here by
    // their prepare()): made by the phase that takes every free entry before it does.
    std::vector<std::function<void()>> whileEntriesLeft;
    // What later phases must learn of the run's files while they are still on the volume
    // (put here by their prepare()): done by the remove phase before it takes them.
    std::vector<std::function<void()>> beforeRemoval;

    void makeWhileEntriesLeft() {
        for (const std::function<void()>& make : whileEntriesLeft) make();
        whileEntriesLeft.clear();
    }
    void doBeforeRemoval() {
        for (const std::function<void()>& learn : beforeRemoval) learn();
        beforeRemoval.clear();
    }
};

// How a phase's step went: Completed lets the run go on.
struct PhaseEnd {
    PhaseEnd(RunEnd how = RunEnd::Completed, std::optional<RunFailure> what = std::nullopt)
        : end(how), failure(std::move(what)) {}

    RunEnd end;
    std::optional<RunFailure> failure;  // Failed: what failed
};

class Phase {
public:
    virtual ~Phase() = default;

    // The phase's value in the events (RunObserver::phaseBegan).
    virtual RunPhase id() const = 0;
    // Whether a run of `plan` has this phase.
    virtual bool appliesTo(const RunPlan& plan) const = 0;
    // A cleanup phase runs however the phases before it ended the run; any other one
    // only while the run goes on.
    virtual bool cleansUp() const { return false; }
    // Whether the volume may still be full until this phase's end (RunOutcome::fullUntil).
    virtual bool keepsVolumeFull() const { return true; }
    // Before the first phase, with the block buffer obtained: what the phase needs made
    // while the volume still takes it.
    virtual void prepare(RunContext& run) { (void)run; }
    virtual PhaseEnd run(RunContext& run) = 0;
};

// A full wipe: a run that goes on past the full volume, into the metadata, the held-back
// space, or both.
bool wipesPastFullVolume(const RunPlan& plan);
