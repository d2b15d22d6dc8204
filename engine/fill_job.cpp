/*
 * Accessors for the shared FillJob that each take jobLock around their one read or write, except
 * discardStaleStopRequest, whose caller already holds it.
 */
#include "engine/fill_job.h"

void requestStop(FillJob& job) {
    const std::lock_guard hold(job.jobLock);
    job.stopRequested = 1;
}

FillProgress readProgress(FillJob& job) {
    const std::lock_guard hold(job.jobLock);
    // A single hold keeps the three progress values consistent with one another.
    return FillProgress{job.runStarted != 0, job.currentFile, job.filledMiB};
}

std::wstring readOutputDirectory(FillJob& job) {
    const std::lock_guard hold(job.jobLock);
    return job.outputDirectory;
}

void replaceOutputDirectory(FillJob& job, const std::wstring& directory) {
    const std::lock_guard hold(job.jobLock);
    job.outputDirectory = directory;
}

void discardStaleStopRequest(FillJob& job) {
    job.stopRequested = 0;
}
