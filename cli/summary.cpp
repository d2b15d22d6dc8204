#include "cli/summary.h"

#include <optional>

#include "cli/exit_status.h"
#include "platform/files.h"
#include "cli/reported_path.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace {

// How the command line names an operation that failed: in the end event, and in
// the line for people.
struct OperationWords {
    const char* name;
    const char* phrase;
};

OperationWords wordsOf(RunOperation operation) {
    switch (operation) {
        case RunOperation::Create: return {"create", "cannot create"};
        case RunOperation::Write: return {"write", "error writing"};
        case RunOperation::Flush: return {"flush", "error flushing"};
        case RunOperation::ReadBack: return {"read back", "error reading back"};
        case RunOperation::Restore:
            return {"restore", "cannot put back the space the volume holds back, on"};
        case RunOperation::Remove: break;
    }
    return {"remove", "cannot remove"};
}

void failWith(RunSummary& summary, const RunFailure& failure) {
    summary.status = RunStatus::IoError;
    summary.exitCode = exitIoError;
    summary.how = "failed, the medium or the file system failed";
    summary.error = platform::systemErrorText(failure.error);
    summary.errorName = platform::systemErrorName(failure.error);
    summary.operation = wordsOf(failure.operation).name;
    summary.path = reportedPath(failure.path);
    summary.failureLine =
        failureLine(wordsOf(failure.operation).phrase, summary.path.text, summary.error);
}

void endShort(RunSummary& summary, const char* how) {
    summary.status = RunStatus::Short;
    summary.exitCode = exitShort;
    summary.how = how;
}

// Sets status, exit status and how from the engine's end; answers no when nothing
// may override it (a stop, no buffer).
bool setEnd(RunSummary& summary, const RunOutcome& outcome, bool all,
            platform::StopSignal signal) {
    switch (outcome.end) {
        case RunEnd::Completed: {
            // Never "filled" while the file system kept free space from every write.
            const std::string unreached =
                outcome.heldBack.unreached ? unreachedText(*outcome.heldBack.unreached, outcome.heldBack.error) : "";
            summary.how = "completed";
            if (all) summary.how += ", the free space is filled";
            if (all && !unreached.empty()) summary.how += " except " + unreached;
            return true;
        }
        case RunEnd::Stopped: {
            const bool terminated = signal == platform::StopSignal::Terminate;
            summary.status = RunStatus::Interrupted;
            summary.exitCode = terminated ? exitTerminated : exitInterrupted;
            summary.how = terminated ? "stopped by SIGTERM" : "stopped by SIGINT";
            return false;
        }
        case RunEnd::Short:
            endShort(summary, "ended short, the volume is full");
            return true;
        case RunEnd::Failed:
            if (outcome.failure) failWith(summary, *outcome.failure);
            return false;
        case RunEnd::SpaceUnknown:
            endShort(summary, "ended short, the free space of the volume could not be read");
            return true;
        case RunEnd::SpaceNotShrinking:
            endShort(summary, "ended short, twice the free space was written and the volume still "
                              "had room (does the file system compress or deduplicate?)");
            return true;
        case RunEnd::NoBuffer:
            summary.status = RunStatus::Failed;
            summary.exitCode = exitCannotStart;
            summary.error = "no memory for the block buffer";
            summary.how = "failed";
            return false;
    }
    return true;
}

}  // namespace

RunSummary summaryOfCannotStart(const std::string& error) {
    RunSummary summary;
    summary.status = RunStatus::Failed;
    summary.exitCode = exitCannotStart;
    summary.error = error;
    summary.how = "failed";
    return summary;
}

// A stop says most about the run; then a difference found by reading back; then a
// short end.
RunSummary summaryOf(const CommandPlan& plan, const FinishedRun& finished) {
    const RunOutcome& outcome = finished.outcome;
    RunSummary summary;
    summary.files = outcome.filesClosed;
    summary.writtenBytes = outcome.writtenBytes;
    summary.seconds = finished.seconds;
    summary.toldFull = plan.run.workingReserveBytes > 0;
    if (outcome.data.fullSince && outcome.fullUntil) {
        const auto after = [&](std::chrono::steady_clock::time_point when) {
            return std::chrono::duration<double>(when - finished.startedAt).count();
        };
        summary.fullFrom = after(*outcome.data.fullSince);
        summary.fullUntil = after(*outcome.fullUntil);
        summary.fullSeconds = summary.fullUntil - summary.fullFrom;
    }
    summary.verify = plan.run.verify;
    summary.filesSame = outcome.filesSame;
    summary.filesDiffering = outcome.filesDiffering;
    summary.remove = plan.run.removeAtEnd;
    summary.removed = outcome.notRemoved().empty();
    summary.filesRemoved = outcome.remove.filesRemoved;
    summary.removedBytes = outcome.remove.removedBytes;
    summary.trim = plan.run.trimAtEnd;
    summary.trimmed = outcome.trim.trimmed;
    summary.trimError = outcome.trim.error;
    summary.sweep = plan.run.sweepMetadata;
    summary.metadataFiles = outcome.metadata.files;
    summary.metadataLimit = outcome.metadata.limit;
    summary.heldBack = plan.run.sweepMetadata || plan.run.releaseHeldBack;
    summary.heldBackBytes = outcome.heldBack.bytes;
    summary.heldBackError = outcome.heldBack.error;
    summary.unreached = outcome.heldBack.unreached;
    const bool all = plan.run.extent == RunExtent::FreeSpace;
    if (setEnd(summary, outcome, all, finished.firstSignal) && outcome.filesDiffering > 0) {
        summary.status = RunStatus::VerifyFailed;
        summary.exitCode = exitVerifyFailed;
        summary.how = "verify failed, data read back differs from what was written";
    }
    if (const std::optional<platform::VolumeSpace> space = platform::volumeSpace(plan.run.directory)) {
        summary.freeBytes = space->freeBytes;
    }
    return summary;
}

int reportEnd(ConsoleOutput& console, const RunSummary& summary,
              const std::vector<RunFailure>& notRemoved) {
    for (const RunFailure& failure : notRemoved) {
        console.message(failureLine(wordsOf(failure.operation).phrase,
                                    platform::wideToUtf8(failure.path),
                                    platform::systemErrorText(failure.error)));
    }
    console.event(endEvent(summary));
    if (summary.status == RunStatus::Failed) {
        console.message("vellumite-cli: " + summary.error + "\n");
        return summary.exitCode;
    }
    console.message(summary.failureLine + summaryLine(summary));
    return summary.exitCode;
}
