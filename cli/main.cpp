// The command line's entry: options, then the run.
#include <string>
#include <vector>

#include "cli/fill_command.h"
#include "cli/options.h"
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
    return runFillCommand(parsed.options);
}
