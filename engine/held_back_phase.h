// The held-back phase of a full wipe: once everything else is full, what the volume
// still counts as free is read (what no write reached), and the space it holds back
// from every writer (ext4's reserved clusters) is written while it is released for a
// moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/run_observer.h"
#include "engine/run_phase.h"
#include "engine/run_plan.h"
#include "platform/files.h"

struct HeldBackWrite {
    bool released = false;        // the volume let the space go for the moment
    std::string releaseError;     // UTF-8: why not, when it did not
    std::int64_t bytes = 0;       // written and flushed into it
    bool stopped = false;         // a stop request cut the writing short
    double seconds = 0;           // how long the space was released
    std::optional<RunFailure> failure;  // the medium or the file system failed
    std::optional<RunFailure> notRemoved;  // the file stays: why it could not be removed
};

// The file that takes the held-back space. Made early, while files can still be made
// (the metadata sweep takes every free entry), and written last; removed however the
// run ends.
class HeldBackFile {
public:
    explicit HeldBackFile(const RunPlan& plan) : plan_(plan) {}
    ~HeldBackFile() { discard(); }
    HeldBackFile(const HeldBackFile&) = delete;
    HeldBackFile& operator=(const HeldBackFile&) = delete;

    // Creates the (empty) file at `path`, which did not exist.
    platform::Result create(const std::wstring& path);
    // No file could be made: write() says why.
    void cannotPrepare(platform::SystemError error) { createError_ = error; }
    bool prepared() const { return !path_.empty() || createError_; }
    // Whether the file is still on the volume.
    bool isThere() const { return file_.isOpen(); }

    // With the run's files holding every block the volume gives: releases what it
    // holds back, writes it into the file (blocks of the plan's pattern, then smaller
    // writes down to the allocation unit) until the volume is full, flushes the file
    // and puts the volume's setting back at once, however the writing went; then
    // closes and removes the file. `block` is a buffer of fillBlockSize bytes it may use.
    HeldBackWrite write(RunObserver& observer, unsigned char* block, platform::RunGuardian& guardian);

private:
    // The writing while the space is released: what failed, if anything.
    std::optional<RunFailure> writeReleased(RunObserver& observer, const unsigned char* block,
                                            std::int64_t allocationUnit, HeldBackWrite& result);
    // Closes and removes the file; the first failure, `failure` or one of these.
    // Closes and removes the file; a removal that fails is told in `result` whatever
    // failed before it, and is the failure where nothing did.
    std::optional<RunFailure> closeAndRemove(std::optional<RunFailure> failure, HeldBackWrite& result);

    // Closes and removes the file, when it is still there.
    void discard();

    const RunPlan& plan_;
    platform::FillFile file_;
    std::wstring path_;
    std::optional<platform::SystemError> createError_;
};

class HeldBackPhase final : public Phase {
public:
    HeldBackPhase(const RunPlan& plan, HeldBackOutcome& outcome) : file_(plan), outcome_(outcome) {}

    RunPhase id() const override { return RunPhase::HeldBack; }
    bool appliesTo(const RunPlan& plan) const override { return wipesPastFullVolume(plan); }
    // The file is made before the sweep takes every free entry, and not before the
    // data phase has ended: a killed run's data phase leaves no file with a name.
    void prepare(RunContext& run) override;
    PhaseEnd run(RunContext& run) override;

private:
    void makeFile(RunContext& run);

    HeldBackFile file_;
    HeldBackOutcome& outcome_;
};
