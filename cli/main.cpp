// The command line's entry: parse, plan, run, report.
#include <string>
#include <vector>

#include "cli/background.h"
#include "cli/command_plan.h"
#include "cli/console_output.h"
#include "cli/dry_run.h"
#include "cli/exit_status.h"
#include "cli/json_events.h"
#include "cli/options.h"
#include "cli/run_record.h"
#include "cli/run_with_progress.h"
#include "cli/summary.h"
#include "cli/json_events.h"
#include "platform/console.h"
#include "platform/volume_accounting.h"

int runConsoleProgram(const std::vector<std::string>& arguments) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Informed:
            platform::writeText(platform::ConsoleStream::Output, parsed.output);
            return 0;
        case ParsedCommandLine::Outcome::UsageError:
            platform::writeText(platform::ConsoleStream::Error,
                                "vellumite-cli: " + parsed.error +
                                    "\nTry 'vellumite-cli --help' for more information.\n");
            return exitUsage;
        case ParsedCommandLine::Outcome::Run:
            break;
    }
    if (parsed.options.dryRun) return runDryRun(parsed.options);
    ConsoleOutput console(parsed.options);
    // The record (--report) is kept of every ending of the run, once it is known that it
    // can be written.
    RunRecord record(parsed.options, arguments);
    RunSummary cannotStart;
    if (!record.usable(cannotStart)) return reportEnd(console, cannotStart);
    const auto finish = [&](const RunSummary& summary) {
        const int status = reportEnd(console, summary);
        record.write(console, summary);
        return status;
    };
    CommandPlan plan;
    if (!planCommand(parsed.options, plan, cannotStart)) return finish(cannotStart);
    record.noteVolume(plan);
    if (parsed.options.background) takeBackgroundPriority(console, plan.start);
    console.event(startEvent(plan.start));
    // A setting that a killed run released and neither it nor its guardian put back:
    // every run puts it back first (nothing to do, and cheap, where none was left so).
    for (const std::string& setting : platform::repairHeldBackSpace()) {
        console.event(leftoverSettingEvent(setting));
        console.message("vellumite-cli: put back what a killed run had released: " + setting + "\n");
    }
    if (!plan.auditRefused.empty()) {
        console.message("vellumite-cli: --audit: " + plan.auditRefused + "; the run goes on without it\n");
    }

    FinishedRun finished;
    std::string whyNot;
    if (!runWithProgress(plan, console, finished, whyNot)) {
        return finish(summaryOfCannotStart(whyNot));
    }
    return finish(summaryOf(plan, finished));
}
