// The window's fill worker: a run planned from the fill job's settings, whose observer
// keeps the job's progress and stop request under jobLock.
#pragma once

#include <functional>
#include <string>

#include "engine/fill_job.h"
#include "engine/run.h"

// The window's plan: the settings that startRun put into the job, read without the
// lock (they do not change while a worker runs), and its output directory.
RunPlan planOfFillJob(FillJob& job);

// The window's side of a run: the block report sets currentFile and filledMiB, or
// consumes a stop request, in one hold of jobLock; runStarted is set once the block
// buffer is there; every file goes to the output directory as it is when the file
// begins; and the end is signalled as the run's last act, with no lock held.
class FillJobObserver : public RunObserver {
public:
    FillJobObserver(FillJob& job, std::function<void()> signalRunEnded)
        : job_(job), signalRunEnded_(std::move(signalRunEnded)) {}

    void phaseBegan(RunPhase phase) override;
    BlockVerdict blockWritten(const WrittenBlock& block) override;
    void runEnded(const RunOutcome& outcome) override;
    bool takeStopRequest() override;
    bool stopRequested() override;
    std::wstring directoryOfNextFile(const std::wstring& planned) override;

private:
    FillJob& job_;
    std::function<void()> signalRunEnded_;
};

// The worker's whole run on the calling thread; `signalRunEnded` is its very last act
// (the window sets the start button back to "GO" there).
RunOutcome runFillWorker(FillJob& job, std::function<void()> signalRunEnded);

// Starts runFillWorker on a new, detached thread; nothing waits for it.
// Answers whether the thread was started.
bool startFillWorker(FillJob& job, std::function<void()> signalRunEnded);
