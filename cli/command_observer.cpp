#include "cli/command_observer.h"

#include "cli/json_events.h"
#include "cli/reported_path.h"
#include "cli/text_lines.h"
#include "platform/console.h"

CommandObserver::CommandObserver(ConsoleOutput& console, bool verify, bool sweep)
    : console_(console), verify_(verify) {
    // Set once here, so every snapshot taken by progress() carries them without a further lock.
    progress_.verify = verify;
    progress_.sweep = sweep;
}

// Copies progress_ under lock_, so the caller gets one consistent snapshot. removalSeconds counts
// from the first removing() call and stays unset until that call.
RunProgress CommandObserver::progress(double seconds) {
    const std::lock_guard hold(lock_);
    RunProgress now = progress_;
    now.seconds = seconds;
    if (removalBegan_) {
        now.removalSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *removalBegan_).count();
    }
    return now;
}

void CommandObserver::showProgress(double seconds,
                                   const std::function<void(const RunProgress&)>& show) {
    // Held while `show` runs, so a phaseBegan on the run thread waits until the display is done,
    // and the display cannot run between a phase change and its event.
    const std::lock_guard order(eventOrder_);
    show(progress(seconds));
}

void CommandObserver::phaseBegan(RunPhase phase) {
    const std::lock_guard order(eventOrder_);
    {
        const std::lock_guard hold(lock_);
        progress_.phase = phase;
        // -1 means no reading back is under way. blockWritten and fileClosed reset it the same
        // way, so a finished comparison is not shown against the next file or phase.
        progress_.verifiedBytes = -1;
    }
    console_.event(phaseEvent(phase));
}

void CommandObserver::sweptFiles(std::int64_t files) {
    const std::lock_guard hold(lock_);
    progress_.metadataFiles = files;
}

// Touches only the console and takes no lock. An empty error text means the leftover was removed:
// the JSON event always goes out, then either the removal line or the failure line.
void CommandObserver::leftoverFound(const Leftover& leftover) {
    const ReportedPath path = reportedPath(leftover.path);
    const std::string error = leftover.error ? platform::systemErrorText(*leftover.error) : "";
    console_.event(leftoverEvent(path, error));
    console_.message(error.empty()
                         ? "vellumite-cli: removed what a killed run left: " + path.text + "\n"
                         : failureLine("cannot remove what a killed run left,", path.text, error));
}

void CommandObserver::removing(std::int64_t removed, std::int64_t entries) {
    const std::lock_guard hold(lock_);
    // Only the first call sets the start time; later calls just update the counts.
    if (!removalBegan_) removalBegan_ = std::chrono::steady_clock::now();
    progress_.removedEntries = removed;
    progress_.entriesToRemove = entries;
}

void CommandObserver::audited(const AuditProgress& audit) {
    const std::lock_guard hold(lock_);
    progress_.audit = audit;
}

BlockVerdict CommandObserver::blockWritten(const WrittenBlock& block) {
    // The exchange clears the flag, so each stop request is answered by exactly one StopHere. The
    // progress then keeps the previous block's figures.
    if (takeStopRequest()) return BlockVerdict::StopHere;
    const std::lock_guard hold(lock_);
    // The engine counts files from 0 and people from 1: fileIndex 0 is shown as file 1.
    progress_.file = block.fileIndex + 1;
    progress_.fileBytes = block.fileBytes;
    progress_.writtenBytes = block.runBytes;
    progress_.verifiedBytes = -1;
    return BlockVerdict::GoOn;
}

void CommandObserver::readingBack(std::int64_t, std::int64_t comparedBytes) {
    const std::lock_guard hold(lock_);
    progress_.verifiedBytes = comparedBytes;
}

// The report is built and printed outside lock_. verified holds only for a Same verdict. A
// differenceOffset of 0 or more is a mismatch found at that offset, and it also gets a line for
// people.
void CommandObserver::fileClosed(const ClosedFile& closed) {
    FileReport file;
    file.file = closed.index + 1;
    file.path = reportedPath(closed.path);
    file.unnamed = closed.unnamed;
    file.bytes = closed.bytes;
    if (closed.flushError) file.flushError = platform::systemErrorText(*closed.flushError);
    file.verify = verify_;
    file.verified = closed.readBack.verdict == ReadBackVerdict::Same;
    file.differenceOffset = closed.readBack.differenceOffset;
    file.readFailed = closed.readBack.verdict == ReadBackVerdict::ReadFailed;
    if (file.readFailed) file.readError = platform::systemErrorText(closed.readBack.readError);
    console_.event(fileEvent(file));
    if (file.differenceOffset >= 0) console_.message(differenceLine(file));
    const std::lock_guard hold(lock_);
    progress_.verifiedBytes = -1;
}

void CommandObserver::runEnded(const RunOutcome&) {
    // Set before the wake, so the woken main thread sees hasEnded() as true.
    ended_.store(true);
    platform::wakeStopWait();
}
