// Report: how a run ended, for scripts (the end event) and people (the summary line),
// and the exit status that says so.
#pragma once

#include <string>

#include "cli/command_plan.h"
#include "cli/console_output.h"
#include "cli/report.h"
#include "cli/run_with_progress.h"

// A run that could not start: exit status 1, with what went wrong.
RunSummary summaryOfCannotStart(const std::string& error);

// A run that began, from how the engine ended it and the free space at its end. The
// summary refers to `plan` and `finished`, which must outlive it.
RunSummary summaryOf(const CommandPlan& plan, const FinishedRun& finished);
RunSummary summaryOf(CommandPlan&&, const FinishedRun&) = delete;
RunSummary summaryOf(const CommandPlan&, FinishedRun&&) = delete;

// Tells the end (files that could not be removed, the end event, the summary line);
// answers the exit status.
int reportEnd(ConsoleOutput& console, const RunSummary& summary);
