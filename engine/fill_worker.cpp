#include "engine/fill_worker.h"

#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

RunPlan planOfFillJob(FillJob& job) {
    RunPlan plan;
    plan.directory = readOutputDirectory(job);
    plan.fillType = job.fillType;
    plan.sizePerFileMiB = job.sizePerFileMiB;
    plan.fileCount = job.fileCount;
    return plan;
}

void FillJobObserver::phaseBegan(RunPhase phase) {
    if (phase != RunPhase::Data) return;
    const std::lock_guard hold(job_.jobLock);
    job_.runStarted = 1;
}

BlockVerdict FillJobObserver::blockWritten(const WrittenBlock& block) {
    const std::lock_guard hold(job_.jobLock);
    if (job_.stopRequested != 0) {
        job_.stopRequested = 0;
        return BlockVerdict::StopHere;
    }
    job_.filledMiB = static_cast<std::int32_t>(block.blockNumber);
    job_.currentFile = static_cast<std::int32_t>(block.fileIndex + 1);
    return BlockVerdict::GoOn;
}

void FillJobObserver::runEnded(const RunOutcome&) {
    if (signalRunEnded_) signalRunEnded_();
}

bool FillJobObserver::takeStopRequest() {
    const std::lock_guard hold(job_.jobLock);
    const bool requested = job_.stopRequested != 0;
    job_.stopRequested = 0;
    return requested;
}

bool FillJobObserver::stopRequested() {
    const std::lock_guard hold(job_.jobLock);
    return job_.stopRequested != 0;
}

std::wstring FillJobObserver::directoryOfNextFile(const std::wstring&) {
    return readOutputDirectory(job_);
}

RunOutcome runFillWorker(FillJob& job, std::function<void()> signalRunEnded) {
    FillJobObserver observer(job, std::move(signalRunEnded));
    return runFill(planOfFillJob(job), observer);
}

bool startFillWorker(FillJob& job, std::function<void()> signalRunEnded) {
    try {
        std::thread worker([&job, signal = std::move(signalRunEnded)]() mutable {
            runFillWorker(job, std::move(signal));
        });
        worker.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
