#include "cli/summary.h"

#include <chrono>
#include <optional>

#include "cli/exit_status.h"
#include "cli/hints.h"
#include "cli/json_events.h"
#include "cli/phase_words.h"
#include "cli/reported_path.h"
#include "cli/text_lines.h"
#include "engine/run.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace {

// How the command line names an operation that failed: in the end event, and in
// the line for people.
struct OperationWords {
    const char* name;
    const char* phrase;
};

OperationWords operationWords(RunOperation operation) {
    switch (operation) {
        case RunOperation::Create: return {"create", "cannot create"};
        case RunOperation::Write: return {"write", "error writing"};
        case RunOperation::Flush: return {"flush", "error flushing"};
        case RunOperation::ReadBack: return {"read back", "error reading back"};
        case RunOperation::Restore:
            return {"restore", "cannot put back the space the volume holds back, on"};
        case RunOperation::Audit: return {"audit read", "error reading the device"};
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
    summary.operation = operationWords(failure.operation).name;
    summary.path = reportedPath(failure.path);
    summary.failureLine =
        failureLine(operationWords(failure.operation).phrase, summary.path.text, summary.error);
}

void endShort(RunSummary& summary, const char* how) {
    summary.status = RunStatus::Short;
    summary.exitCode = exitShort;
    summary.how = how;
}

// "completed", and what each phase of the run adds to it.
std::string completedHow(const RunSummary& summary) {
    std::string how = "completed";
    for (const RunPhase phase : phasesOf(*summary.plan)) how += wordsOf(phase).completedHow(summary);
    return how;
}

// Sets status, exit status and how from the engine's end; answers no when nothing
// may override it (a stop, no buffer).
bool setEnd(RunSummary& summary, const RunOutcome& outcome, platform::StopSignal signal) {
    // A stop signal is never let go: one that came after the run's last look for it
    // (its last phase was ending) still ends it as a stop.
    const bool lateStop = outcome.end == RunEnd::Completed && signal != platform::StopSignal::None;
    switch (lateStop ? RunEnd::Stopped : outcome.end) {
        case RunEnd::Completed:
            summary.how = completedHow(summary);
            return true;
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

// The audit's answer, where the run's own end says no more: free blocks that hold
// something else (exit 4, as --verify); an audit that could not be made, where it was
// all there was to do (exit 1). After a run, a volume that cannot be audited keeps the
// run's status.
void applyAudit(RunSummary& summary, const RunPlan& plan, const RunOutcome& outcome) {
    if (!plan.audit || outcome.end != RunEnd::Completed) return;
    const AuditOutcome& audit = outcome.audit;
    if (!audit.error.empty()) {
        if (plan.extent != RunExtent::NoFiles) return;
        summary.status = RunStatus::Failed;
        summary.exitCode = exitCannotStart;
        summary.error = "--audit: " + audit.error;
        summary.how = "failed";
        return;
    }
    if (audit.counts.differingBytes > 0 && summary.status == RunStatus::Completed) {
        summary.status = RunStatus::AuditFailed;
        summary.exitCode = exitVerifyFailed;
        summary.how = "audit failed, free blocks hold something else";
    }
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
    summary.plan = &plan.run;
    summary.outcome = &outcome;
    summary.seconds = finished.seconds;
    if (outcome.data.fullSince && outcome.fullUntil) {
        const auto afterStart = [&](RunClock::time_point when) {
            return std::chrono::duration<double>(when - finished.startedAt).count();
        };
        summary.fullFrom = afterStart(*outcome.data.fullSince);
        summary.fullUntil = afterStart(*outcome.fullUntil);
    }
    if (setEnd(summary, outcome, finished.firstSignal) && outcome.filesDiffering > 0) {
        summary.status = RunStatus::VerifyFailed;
        summary.exitCode = exitVerifyFailed;
        summary.how = "verify failed, data read back differs from what was written";
    }
    applyAudit(summary, plan.run, outcome);
    if (const std::optional<platform::VolumeSpace> space = platform::volumeSpace(plan.run.directory)) {
        summary.freeBytes = space->freeBytes;
    }
    summary.hints = hintsOfRun(summary);
    return summary;
}

int reportEnd(ConsoleOutput& console, const RunSummary& summary) {
    if (summary.outcome) {
        for (const RunFailure& failure : summary.outcome->notRemoved()) {
            console.message(failureLine(operationWords(failure.operation).phrase,
                                        platform::wideToUtf8(failure.path),
                                        platform::systemErrorText(failure.error)));
        }
    }
    console.event(endEvent(summary));
    if (summary.status == RunStatus::Failed) {
        console.message("vellumite-cli: " + summary.error + "\n");
        return summary.exitCode;
    }
    console.message(summary.failureLine + summaryLine(summary));
    for (const std::string& hint : summary.hints) console.message(hintLine(hint));
    return summary.exitCode;
}
