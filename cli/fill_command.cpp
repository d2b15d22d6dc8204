/*
 * Runs one fill from the command line. It prepares the output directory, reports the plan as a
 * start event, then runs the engine's worker on a thread of its own while the main thread waits
 * for stop signals and shows progress every 200 ms. RunFollower is the worker's observer: it keeps
 * the latest progress under a lock and writes each closed file's event, and the main thread reads
 * copies of that progress. Console puts every write from both threads behind one lock. When the
 * worker's end callback sets a flag and wakes the wait, the main thread joins the worker and
 * reports a summary whose exit status the function returns.
 */
#include "cli/fill_command.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <system_error>
#include <thread>

#include "cli/report.h"
#include "engine/fill_worker.h"
#include "outputdir/directory_rule.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;
// Sets both the spacing of progress events and lines and the longest single wait for a stop signal
// between them.
constexpr auto progressInterval = std::chrono::milliseconds(200);

// Uses the steady clock, so a change of the wall clock during a run does not change the elapsed
// seconds that are reported.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The directory as the engine forms names from it: ending with a separator.
std::wstring withClosingSeparator(std::wstring directory) {
    // Either the platform's separator or '/' counts as a closing separator, so "out/" is kept as
    // it is and "out" gains the platform's separator; an empty directory is returned unchanged.
    if (!directory.empty() && directory.back() != platform::pathSeparator() &&
        directory.back() != L'/') {
        directory += platform::pathSeparator();
    }
    return directory;
}

// Standard output and standard error, shared by the worker's file events and the
// main thread's progress, one line at a time.
class Console {
public:
    // Progress lines are only drawn for people on a terminal: with --json, with --quiet, or with
    // standard error redirected, progress() writes nothing.
    explicit Console(const CommandLineOptions& options)
        : json_(options.json),
          showProgress_(!options.json && !options.quiet &&
                        platform::isTerminal(platform::ConsoleStream::Error)) {}

    bool json() const { return json_; }

    // JSON lines go to standard output only in JSON mode; the lock keeps a worker's file event
    // from landing in the middle of a main-thread progress write.
    void event(const std::string& line) {
        if (!json_) return;
        const std::lock_guard hold(lock_);
        platform::writeText(platform::ConsoleStream::Output, line);
    }

    void progress(const std::string& line) {
        if (!showProgress_) return;
        const std::lock_guard hold(lock_);
        // Padded over the previous line: a terminal need not know erasing sequences.
        std::string shown = "\r" + line;
        // Pads with spaces when the new line is shorter: if the previous line was 30 characters
        // and this one is 25, 5 spaces cover what is left of the old text.
        if (line.size() < shownWidth_) shown.append(shownWidth_ - line.size(), ' ');
        shownWidth_ = line.size();
        platform::writeText(platform::ConsoleStream::Error, shown);
    }

    void message(const std::string& line) {
        const std::lock_guard hold(lock_);
        std::string shown;
        // Blanks the progress line first (carriage return, spaces over its width, carriage
        // return), so the message starts on a clean line; with shownWidth_ reset to 0, the next
        // progress line has nothing to pad over.
        if (shownWidth_ > 0) shown = "\r" + std::string(shownWidth_, ' ') + "\r";
        shownWidth_ = 0;
        platform::writeText(platform::ConsoleStream::Error, shown + line);
    }

private:
    const bool json_;
    const bool showProgress_;
    std::mutex lock_;
    // The width of the progress line now on screen, 0 once cleared; it is read and written only
    // under lock_.
    std::size_t shownWidth_ = 0;
};

// What the worker tells of the run, kept for the main thread's 200 ms display.
class RunFollower : public FillRunObserver {
public:
    // Set once, so every copy that progress() hands out carries the verify flag.
    RunFollower(Console& console, bool verify) : console_(console), verify_(verify) {
        progress_.verify = verify;
    }

    // Files are counted from 1 for display; verifiedBytes -1 marks writing, and progressEvent
    // turns it into null.
    void blockWritten(std::int64_t index, std::int64_t fileBytes, std::int64_t runBytes) override {
        const std::lock_guard hold(lock_);
        progress_.file = index + 1;
        progress_.fileBytes = fileBytes;
        progress_.writtenBytes = runBytes;
        progress_.verifiedBytes = -1;
    }

    // Only the compared byte count is kept; the first argument is ignored.
    void readingBack(std::int64_t, std::int64_t comparedBytes) override {
        const std::lock_guard hold(lock_);
        progress_.verifiedBytes = comparedBytes;
    }

    // Builds the file's report and writes it before taking lock_, so the worker holds at most one
    // of the two locks at a time; a non-negative differenceOffset also prints a line for people.
    void fileClosed(const ClosedFillFile& closed) override {
        FileReport file;
        file.file = closed.index + 1;
        file.path = platform::wideToUtf8(closed.path);
        file.bytes = closed.bytes;
        file.verify = verify_;
        file.verified = closed.readBack.verdict == ReadBackVerdict::Same;
        file.differenceOffset = closed.readBack.differenceOffset;
        file.readFailed = closed.readBack.readFailed;
        console_.event(fileEvent(file));
        if (file.differenceOffset >= 0) console_.message(differenceLine(file));
        const std::lock_guard hold(lock_);
        progress_.verifiedBytes = -1;
    }

    // Hands out a copy taken under the lock with the elapsed seconds filled in, so the main thread
    // can format it while the worker keeps updating.
    RunProgress progress(double seconds) {
        const std::lock_guard hold(lock_);
        RunProgress now = progress_;
        now.seconds = seconds;
        return now;
    }

private:
    Console& console_;
    const bool verify_;
    std::mutex lock_;
    RunProgress progress_;
};

// The summary of a run that wrote nothing: status Failed and exit status 1, with report() printing
// the error after "vellumite-cli: ".
RunSummary cannotStart(const std::string& error) {
    RunSummary summary;
    summary.status = RunStatus::Failed;
    summary.exitCode = exitCannotStart;
    summary.error = error;
    summary.how = "failed";
    return summary;
}

// The summary of a run that began, from how the engine ended it. A stop says most
// about the run; then a difference found by reading back; then a short end.
RunSummary summaryOf(const FillRunOutcome& outcome, const CommandLineOptions& options,
                     platform::StopSignal signal, double seconds) {
    // These counts are copied whatever the ending; removed is true whenever no path was left
    // behind, including runs that did not ask for --remove.
    RunSummary summary;
    summary.files = outcome.filesClosed;
    summary.writtenBytes = outcome.writtenBytes;
    summary.seconds = seconds;
    summary.verify = options.verify;
    summary.filesSame = outcome.filesSame;
    summary.filesDiffering = outcome.filesDiffering;
    summary.remove = options.remove;
    summary.removed = outcome.notRemoved.empty();
    summary.filesRemoved = outcome.filesRemoved;
    summary.removedBytes = outcome.removedBytes;
    // Shared by the three short endings: status Short and exit status 3, each with its own
    // wording.
    const auto shortEnd = [&summary](const char* how) {
        summary.status = RunStatus::Short;
        summary.exitCode = exitShort;
        summary.how = how;
    };
    switch (outcome.end) {
        case FillRunEnd::Completed:
            summary.how = options.all ? "completed, the free space is filled" : "completed";
            break;
        // Returns at once, so files that differ before a stop do not turn it into a verify
        // failure; SIGTERM gives 143 and any other signal 130.
        case FillRunEnd::Stopped:
            summary.status = RunStatus::Interrupted;
            summary.exitCode =
                signal == platform::StopSignal::Terminate ? exitTerminated : exitInterrupted;
            summary.how = signal == platform::StopSignal::Terminate ? "stopped by SIGTERM"
                                                                    : "stopped by SIGINT";
            return summary;
        case FillRunEnd::Short:
            shortEnd("ended short, the volume refused a write or a file could not be created");
            break;
        case FillRunEnd::SpaceUnknown:
            shortEnd("ended short, the free space of the volume could not be read");
            break;
        case FillRunEnd::SpaceNotShrinking:
            shortEnd("ended short, twice the free space was written and the volume still had "
                     "room (does the file system compress or deduplicate?)");
            break;
        // Reported like a run that could not start (exit status 1), yet it keeps the counts
        // already filled in.
        case FillRunEnd::NoBuffer: {
            const RunSummary failed = cannotStart("no memory for the block buffer");
            summary.status = failed.status;
            summary.exitCode = failed.exitCode;
            summary.error = failed.error;
            summary.how = failed.how;
            return summary;
        }
    }
    // Reached only by Completed and the short endings: any differing file turns them into
    // VerifyFailed with exit status 4, which replaces a short status.
    if (outcome.filesDiffering > 0) {
        summary.status = RunStatus::VerifyFailed;
        summary.exitCode = exitVerifyFailed;
        summary.how = "verify failed, data read back differs from what was written";
    }
    return summary;
}

// Writes the paths that could not be removed first, then the end event (JSON mode only), then
// either the error or the summary line on standard error.
void report(Console& console, const RunSummary& summary,
            const std::vector<std::wstring>& notRemoved = {}) {
    for (const std::wstring& path : notRemoved) {
        console.message("vellumite-cli: cannot remove " + platform::wideToUtf8(path) + "\n");
    }
    console.event(endEvent(summary));
    if (summary.status == RunStatus::Failed) {
        console.message("vellumite-cli: " + summary.error + "\n");
    } else {
        console.message(summaryLine(summary));
    }
}

}  // namespace

int runFillCommand(const CommandLineOptions& options) {
    Console console(options);
    // The directory is converted and given its closing separator before it is checked or created,
    // because the engine forms file names from it in that shape.
    const std::wstring directory = withClosingSeparator(platform::utf8ToWide(options.directory));
    if (!ensureOutputDirectory(directory)) {
        const RunSummary summary = cannotStart(
            "cannot use or create the directory, or it names a file: " + options.directory);
        report(console, summary);
        return summary.exitCode;
    }

    // Free space is read before the run; it is required only with --all, where it sizes the plan,
    // and otherwise a failed read only leaves plan.freeBytes unset.
    const std::optional<platform::VolumeSpace> space = platform::volumeSpace(directory);
    if (options.all && !space) {
        const RunSummary summary = cannotStart(
            "cannot read the free space of the volume that holds the directory: " +
            options.directory);
        report(console, summary);
        return summary.exitCode;
    }

    RunPlan plan;
    plan.directory = platform::wideToUtf8(directory);
    plan.pattern = fillTypeName(options.fillType);
    plan.sizeMiB = options.sizePerFileMiB;
    if (options.all) {
        // With --all, the file count and bytes come from the free space, the reserve and the file
        // size; otherwise they are files times MiB times fillBlockSize, worked out in doubles so
        // the product cannot overflow an integer.
        const VolumeFillPlan volumePlan =
            planVolumeFill(space->freeBytes, options.reserveBytes, options.sizePerFileMiB);
        plan.files = volumePlan.files;
        plan.plannedBytes = static_cast<double>(volumePlan.bytes);
    } else {
        plan.files = options.fileCount;
        plan.plannedBytes = static_cast<double>(plan.files) * static_cast<double>(plan.sizeMiB) *
                            static_cast<double>(fillBlockSize);
    }
    if (space) plan.freeBytes = space->freeBytes;
    plan.all = options.all;
    plan.reserveBytes = options.reserveBytes;
    plan.verify = options.verify;
    plan.remove = options.remove;
    console.event(startEvent(plan));

    FillJob job;
    // With --all, no count is given and the worker's free-space rule decides when the run ends.
    job.fileCount = options.all ? 0 : options.fileCount;
    job.sizePerFileMiB = options.sizePerFileMiB;
    job.fillType = options.fillType;
    job.outputDirectory = directory;

    RunFollower follower(console, options.verify);
    FillRunRules rules;
    // Ends the run at the first refused write, which summaryOf reports as a short end.
    rules.endAtRefusal = true;
    rules.observer = &follower;
    rules.fillFreeSpace = options.all;
    rules.reserveBytes = options.reserveBytes;
    rules.verify = options.verify;
    rules.removeAtEnd = options.remove;

    // Signals are caught before the worker starts, so Ctrl+C during the run reaches
    // waitForStopSignal; the returned value is discarded.
    static_cast<void>(platform::catchStopSignals());
    const Clock::time_point start = Clock::now();
    std::atomic<bool> ended{false};
    FillRunOutcome outcome;
    std::thread worker;
    try {
        // The worker alone writes outcome, and the main thread reads it only after join(), which
        // orders the write before the read; the end callback wakes the wait so the loop need not
        // sleep out the rest of a 200 ms tick.
        worker = std::thread([&] {
            outcome = runFillWorker(job, [&ended] {
                ended.store(true);
                platform::wakeStopWait();
            }, rules);
        });
    } catch (const std::system_error&) {
        // No thread is running when creation throws, so the function reports and returns without a
        // join.
        const RunSummary summary = cannotStart("cannot start the fill thread");
        report(console, summary);
        return summary.exitCode;
    }

    // Only the first signal names the ending, so SIGINT followed by SIGTERM is reported as SIGINT;
    // each signal still calls requestStop.
    platform::StopSignal firstSignal = platform::StopSignal::None;
    Clock::time_point nextProgress = start + progressInterval;
    while (!ended.load()) {
        // The time left until the next tick, clamped to 0 when the tick is already due.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            nextProgress - Clock::now());
        const platform::StopSignal signal =
            platform::waitForStopSignal(wait.count() > 0 ? static_cast<int>(wait.count()) : 0);
        if (signal != platform::StopSignal::None) {
            if (firstSignal == platform::StopSignal::None) firstSignal = signal;
            requestStop(job);
        }
        // No progress is drawn once the worker has ended, so no progress line follows the end.
        if (Clock::now() >= nextProgress && !ended.load()) {
            const RunProgress progress = follower.progress(secondsSince(start));
            console.event(progressEvent(progress));
            console.progress(progressLine(plan, progress));
            nextProgress += progressInterval;
            // After a stall longer than one tick, the schedule restarts from now instead of
            // catching up in a burst: with a tick due at 200 ms and handled at 650 ms, 400 is
            // already past, so the next tick is at 850.
            if (nextProgress < Clock::now()) nextProgress = Clock::now() + progressInterval;
        }
    }
    // Must come before outcome is read or the summary is built.
    worker.join();

    RunSummary summary = summaryOf(outcome, options, firstSignal, secondsSince(start));
    // Free space is read again after the run, so the summary tells what is left; if the read
    // fails, freeBytes keeps its default.
    if (const auto end = platform::volumeSpace(directory)) summary.freeBytes = end->freeBytes;
    report(console, summary, outcome.notRemoved);
    return summary.exitCode;
}
