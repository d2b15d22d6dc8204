#include "cli/run_with_progress.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "cli/command_observer.h"
#include "cli/json_events.h"
#include "cli/text_lines.h"
#include "engine/run.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto progressInterval = std::chrono::milliseconds(200);

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Until the run ends: a signal asks it to stop, and every 200 ms the progress is shown.
platform::StopSignal followRun(const CommandPlan& plan, ConsoleOutput& console,
                               CommandObserver& observer, Clock::time_point start) {
    platform::StopSignal firstSignal = platform::StopSignal::None;
    bool toldStopping = false;
    Clock::time_point nextProgress = start + progressInterval;
    while (!observer.hasEnded()) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextProgress - Clock::now());
        const platform::StopSignal signal =
            platform::waitForStopSignal(wait.count() > 0 ? static_cast<int>(wait.count()) : 0);
        if (signal != platform::StopSignal::None) {
            // A second one while the run undoes what it made: said once, what is left
            // and how long it takes (a SIGKILL now would leave it to the guardian).
            if (firstSignal != platform::StopSignal::None && !toldStopping) {
                observer.showProgress(secondsSince(start), [&](const RunProgress& progress) {
                    console.message(stoppingLine(progress));
                });
                toldStopping = true;
            }
            if (firstSignal == platform::StopSignal::None) firstSignal = signal;
            observer.requestStop();
        }
        if (Clock::now() >= nextProgress && !observer.hasEnded()) {
            observer.showProgress(secondsSince(start), [&](const RunProgress& progress) {
                console.event(progressEvent(progress));
                console.progress(progressLine(plan.start, progress));
            });
            nextProgress += progressInterval;
            if (nextProgress < Clock::now()) nextProgress = Clock::now() + progressInterval;
        }
    }
    return firstSignal;
}

}  // namespace

bool runWithProgress(const CommandPlan& plan, ConsoleOutput& console, FinishedRun& finished,
                     std::string& whyNot) {
    CommandObserver observer(console, plan.run.verify, plan.run.sweepMetadata);
    // Without them a signal would end the process in the middle of a block, and the
    // run's files would not be removed.
    if (const platform::Result caught = platform::catchStopSignals(); !caught) {
        whyNot = "cannot catch the stop signals: " + platform::systemErrorText(caught.error());
        return false;
    }
    const Clock::time_point start = Clock::now();
    finished.startedAt = start;
    std::thread worker;
    try {
        worker = std::thread([&] { finished.outcome = runFill(plan.run, observer); });
    } catch (const std::system_error& error) {
        whyNot = std::string("cannot start the fill thread: ") + error.what();
        return false;
    }
    finished.firstSignal = followRun(plan, console, observer, start);
    worker.join();
    finished.seconds = secondsSince(start);
    return true;
}
