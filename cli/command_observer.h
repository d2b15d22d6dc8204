// The command line's side of a run: file events as files close, the progress kept for
// the main thread's 200 ms display, and the stop request that a signal makes.
#pragma once

#include <atomic>
#include <mutex>

#include "cli/console_output.h"
#include "cli/report.h"
#include "engine/run_observer.h"

class CommandObserver : public RunObserver {
public:
    CommandObserver(ConsoleOutput& console, bool verify);

    // From the main thread, on a stop signal.
    void requestStop() { stopRequested_.store(true); }
    // The progress now, for the display.
    RunProgress progress(double seconds);
    // Whether the run has ended; its end also wakes the main thread's wait for signals.
    bool hasEnded() const { return ended_.load(); }

    BlockVerdict blockWritten(const WrittenBlock& block) override;
    void readingBack(std::int64_t index, std::int64_t comparedBytes) override;
    void fileClosed(const ClosedFile& closed) override;
    void runEnded(const RunOutcome& outcome) override;
    bool takeStopRequest() override { return stopRequested_.exchange(false); }
    bool stopRequested() override { return stopRequested_.load(); }

private:
    ConsoleOutput& console_;
    const bool verify_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ended_{false};
    std::mutex lock_;
    RunProgress progress_;
};
