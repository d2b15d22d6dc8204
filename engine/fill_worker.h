// The fill worker: writes the fill files of one run, one 1 MiB block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/fill_job.h"

inline constexpr std::size_t fillBlockSize = 1048576;

// Called as the worker's very last act, with no lock held: sets the start button
// back to "GO" (carried out on the window thread).
using RunEndedSignal = std::function<void()>;

// What a front end other than the window follows of a run. Called on the worker's
// thread, never with jobLock held.
class FillRunObserver {
public:
    virtual ~FillRunObserver() = default;
    // After every block of a file: the file's index (from 0), the bytes now in that
    // file and in all files of the run.
    virtual void blockWritten(std::int64_t index, std::int64_t fileBytes, std::int64_t runBytes) {
        (void)index, (void)fileBytes, (void)runBytes;
    }
    // When a file of the run has been flushed and closed, with the bytes it holds.
    virtual void fileClosed(std::int64_t index, const std::wstring& path, std::int64_t bytes) {
        (void)index, (void)path, (void)bytes;
    }
};

// How a run treats what the window passes over. The window's run uses the defaults.
struct FillRunRules {
    // A write that the volume refuses (full, file size limit) or a file that cannot
    // be created ends the run as short; no further file is created, and a file that
    // the refusal left empty is removed. A stop request is also seen before each file.
    bool endAtRefusal = false;
    FillRunObserver* observer = nullptr;
};

enum class FillRunEnd {
    Completed,  // every file of the run was gone through
    Stopped,    // a stop request ended it
    Short,      // a refusal ended it (endAtRefusal)
    NoBuffer,   // the block buffer could not be obtained; nothing was written
};

struct FillRunOutcome {
    FillRunEnd end = FillRunEnd::Completed;
    std::int64_t filesClosed = 0;   // files created by the run and closed again
    std::int64_t writtenBytes = 0;  // bytes in the run's files when it ended
};

// The run itself, on the calling thread: reads the settings of `job`, writes the
// files, reports after every block, and ends with signalRunEnded().
FillRunOutcome runFillWorker(FillJob& job, const RunEndedSignal& signalRunEnded,
                             const FillRunRules& rules = {});

// Starts runFillWorker on a new, detached thread; nothing waits for it.
// Answers whether the thread was started.
bool startFillWorker(FillJob& job, RunEndedSignal signalRunEnded);
