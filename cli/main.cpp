// The command line's entry: parse, plan, run, report.
#include <string>
#include <vector>

#include "cli/background.h"
#include "cli/command_plan.h"
#include "cli/console_output.h"
#include "cli/exit_status.h"
#include "cli/json_events.h"
#include "cli/options.h"
#include "cli/run_record.h"
#include "cli/run_with_progress.h"
#include "cli/summary.h"
#include "platform/console.h"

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
