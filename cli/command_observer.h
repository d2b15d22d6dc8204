// The command line's side of a run: phase events as phases begin, file events as files
// close, the progress kept for the main thread's 200 ms display, and the stop request
// that a signal makes.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <mutex>

#include "cli/console_output.h"
#include "cli/report.h"
#include "engine/run_observer.h"

class CommandObserver : public RunObserver {
public:
    // `sweep`: the run has a metadata phase (the progress line names every phase then).
    CommandObserver(ConsoleOutput& console, bool verify, bool sweep);

    // From the main thread, on a stop signal.
    void requestStop() { stopRequested_.store(true); }
    // Shows the progress now; never at the same time as a phase event, so that every
    // progress event after a phase event names that phase.
    void showProgress(double seconds, const std::function<void(const RunProgress&)>& show);
    // Whether the run has ended; its end also wakes the main thread's wait for signals.
    bool hasEnded() const { return ended_.load(); }

    void phaseBegan(RunPhase phase) override;
    BlockVerdict blockWritten(const WrittenBlock& block) override;
    void readingBack(std::int64_t index, std::int64_t comparedBytes) override;
    void fileClosed(const ClosedFile& closed) override;
    void sweptFiles(std::int64_t files) override;
    void leftoverFound(const Leftover& leftover) override;
    void removing(std::int64_t removed, std::int64_t entries) override;
    void audited(const AuditProgress& audit) override;
    void runEnded(const RunOutcome& outcome) override;
    bool takeStopRequest() override { return stopRequested_.exchange(false); }
    bool stopRequested() override { return stopRequested_.load(); }

private:
    RunProgress progress(double seconds);

    ConsoleOutput& console_;
    const bool verify_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ended_{false};
    std::mutex eventOrder_;  // a phase event and a progress shown, one after the other
    std::mutex lock_;
    RunProgress progress_;
    std::optional<std::chrono::steady_clock::time_point> removalBegan_;
};
