// The dry run (--dry-run): everything a run of the same options would do, and nothing
// written or changed. It reads the directory's volume (no directory is made, no file is
// tried), plans the run as a run would, and tells the phases of that plan and what each
// would reach, what would stay unreached and why, what this user may do there, and how
// long the writing would take at the device's own pace; as text on standard output, or
// with --json as one `plan` event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"
#include "engine/run_plan.h"
#include "platform/files.h"
#include "platform/system_answer.h"
#include "platform/volume_facts.h"

struct DryRunReport {
    ReportedPath directory;
    bool directoryExists = true;  // false: the run would create it
    // The run could not start (its exit status, 1, and why); nothing below is told then.
    int exitCode = 0;
    std::string error;

    RunPlan plan;
    StartReport start;
    std::vector<RunPhase> phases;  // phasesOf(plan)
    std::optional<platform::VolumeSpace> space;
    platform::VolumeFacts volume;
    // A full wipe's (the held-back phase's): what it would release and what would stay.
    std::optional<platform::KeptSpaceForecast> kept;
    std::optional<bool> unnamedFiles;  // nullopt: only making one would tell
    platform::SystemAnswer trim;
    platform::SystemAnswer journal;
    platform::SystemAnswer audit;  // reading every free block back from the device
    std::optional<platform::DeviceSpeed> speed;
    // How long the writing (and reading back) would take, at the device's pace or the
    // --rate cap; unset where neither is known. The metadata sweep is not in it.
    std::optional<double> seconds;
    std::vector<std::string> hints;
};

// Reads the volume and plans: what the options would do in their directory.
DryRunReport dryRunOf(const CommandLineOptions& options);

// What a phase of the plan would reach, in a few words for people.
std::string phaseReachText(RunPhase phase, const DryRunReport& report);

// The report for people (several lines, each with its line feed), and as the plan
// event (one JSON line).
std::string dryRunText(const DryRunReport& report);
std::string planEvent(const DryRunReport& report);

// Tells the report on standard output; answers the exit status a run would have had
// for the directory (0 where it can start).
int runDryRun(const CommandLineOptions& options);
