// The files of one run: the one open for writing, and every one the run created.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/pattern_source.h"
#include "engine/run_footprint.h"
#include "engine/run_observer.h"
#include "engine/run_plan.h"
#include "platform/files.h"

// A file of the run, kept for its removal at the end.
struct CreatedFile {
    std::wstring path;  // an unnamed file: its directory
    std::int64_t bytes = 0;
    // An unnamed file: what keeps it on the volume; closing it removes the file.
    platform::KeptFile kept;
    std::int64_t note = -1;  // a named one: its note with the run's guardian
    std::int64_t index = 0;  // the file's number in the run, from 0
};

// How a step with the open file went.
enum class FileStep {
    Done,
    VolumeFull,  // refused: the volume is full (or the file at its size limit)
    Failed,      // the medium or the file system failed: failure() tells
    Stopped,     // a stop request ended the reading back
};

class RunFiles {
public:
    // `block` is the run's block buffer (fillBlockSize bytes), or null when none could
    // be obtained: then nothing is ever written. Named files that the run removes at its
    // end are noted with the footprint's guardian before they are made.
    RunFiles(const RunPlan& plan, RunObserver& observer, unsigned char* block,
             RunFootprint& footprint);

    // Begins file `index`: its pattern in the block buffer, its name, and the file
    // created. A Strict run only creates a file where none of that name exists; the
    // window's empties one of that name. When the file cannot be created nothing is
    // open; the window's run goes on all the same.
    FileStep begin(std::int64_t index);

    // The next block of the file's contents into the buffer (only random fill changes).
    void prepareBlock();

    // One whole block after those in the file.
    FileStep writeBlock();

    // After a refused block: fills what is left below one block with the front of
    // that block, in pieces of half a block, a quarter and so on down to
    // `allocationUnit`, each size as often as the volume takes it. Answers the bytes
    // written; a failure of the medium meanwhile is kept (failure()). The file's bytes
    // stay those of its pattern source.
    std::int64_t writeTail(std::int64_t allocationUnit);

    // The open file's last write was refused: if it holds nothing it is removed at its
    // close rather than left behind empty (Strict).
    void markRefused() { refused_ = isOpen(); }

    // Flushes and closes the open file, reads it back (verify, unless `readBack` is
    // false) and tells the observer. A file whose flush failed counts as nothing.
    // Done, Stopped (a stop ended the reading back) or Failed (the flush, or reading it
    // back, failed).
    FileStep closeOpen(bool readBack);

    // Closes the file a phase's fill left open, once the phase ends as `end`; answers
    // how the phase ends then (the close may stop it, or fail it).
    RunEnd closeLast(RunEnd end);

    // Removes every file the run created (closes the unnamed ones), counting into
    // `outcome` what went, and naming what could not and why; `removedOne` after each.
    void removeAll(RemoveOutcome& outcome, const std::function<void()>& removedOne);
    std::int64_t createdCount() const { return static_cast<std::int64_t>(created_.size()); }
    // Whether files of the run are still on the volume: not removed yet, or not removable.
    bool anyLeft() const { return !created_.empty(); }
    // The files held open without a name until the removal.
    std::int64_t unnamedKept() const { return unnamedKept_; }

    bool isOpen() const { return file_.isOpen(); }
    std::int64_t index() const { return index_; }
    // The index of the file after the last one begun (0 before the first).
    std::int64_t nextIndex() const { return begun_ ? index_ + 1 : 0; }
    std::int64_t fileBytes() const { return fileBytes_; }
    std::int64_t runBytes() const { return runBytes_; }
    std::vector<CreatedFile>& created() { return created_; }
    // The seed of the run's random streams (fileStreamSeed gives each file's).
    std::uint64_t runSeed() const { return runSeed_; }
    // The first failure of the medium or the file system in this run.
    const std::optional<RunFailure>& failure() const { return failure_; }

    // The counts of the run's fill files, for its outcome.
    void countInto(RunOutcome& outcome) const;

private:
    platform::Result create();
    platform::Result createFile();
    FileStep stepAfter(const platform::Result& result, RunOperation operation);
    platform::Result writeGuarded(const unsigned char* data, std::size_t size);
    FileStep readBack(ClosedFile& closed, const platform::KeptFile& kept);
    void noteFailure(RunOperation operation, platform::SystemError error);

    const RunPlan& plan_;
    RunObserver& observer_;
    unsigned char* const block_;
    RunFootprint& footprint_;
    std::int64_t note_ = -1;  // the open file's note, when it has one
    const std::uint64_t runSeed_;
    std::optional<PatternSource> pattern_;
    platform::FillFile file_;
    std::wstring path_;
    std::int64_t index_ = 0;
    bool begun_ = false;
    std::int64_t fileBytes_ = 0;  // what the file layer says the open file holds
    std::int64_t runBytes_ = 0;
    bool refused_ = false;
    bool unnamed_;  // the next files are created unnamed
    std::int64_t unnamedKept_ = 0;
    std::optional<RunFailure> failure_;

    std::int64_t filesClosed_ = 0;
    std::int64_t filesSame_ = 0;
    std::int64_t filesDiffering_ = 0;
    std::vector<CreatedFile> created_;
};
