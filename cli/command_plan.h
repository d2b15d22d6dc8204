// Plan: what the options ask for, checked against the directory and its volume.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/report.h"
#include "engine/run_plan.h"
#include "platform/files.h"

struct CommandPlan {
    RunPlan run;       // for the engine
    StartReport start; // for the start event and the progress line
    // --audit after a run, on a volume that cannot be audited: why (the run goes on).
    std::string auditRefused;
};

// Makes sure the directory exists (creating one missing level), reads the free space of
// its volume and plans the run. Answers no with the summary of a run that cannot start.
bool planCommand(const CommandLineOptions& options, CommandPlan& plan, RunSummary& cannotStart);

// The run the options ask for in `directory`, whose volume has `space` (read before; with
// --all it must be known), and what the start event tells of it: nothing is looked at
// or changed on the volume.
RunPlan runPlanOf(const CommandLineOptions& options, const std::wstring& directory,
                  const std::optional<platform::VolumeSpace>& space);
StartReport startReportOf(const RunPlan& plan, const std::optional<platform::VolumeSpace>& space);
