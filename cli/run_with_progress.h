// Run: the engine on a thread of its own, while the main thread shows the progress
// every 200 ms and turns stop signals into stop requests.
#pragma once

#include <chrono>

#include <string>

#include "cli/command_plan.h"
#include "cli/console_output.h"
#include "engine/run_observer.h"
#include "platform/console.h"

struct FinishedRun {
    RunOutcome outcome;
    platform::StopSignal firstSignal = platform::StopSignal::None;
    double seconds = 0;
    std::chrono::steady_clock::time_point startedAt{};  // just after the start event
};

// Answers no, with why, when the run cannot begin (nothing was written then).
bool runWithProgress(const CommandPlan& plan, ConsoleOutput& console, FinishedRun& finished,
                     std::string& whyNot);
