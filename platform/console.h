// The console of a command-line program: its entry, its two output streams, and the
// signals that ask it to stop.
#pragma once

#include <string>
#include <vector>

#include "platform/system_error.h"

// Defined by the command-line program, called by the platform's entry: the whole
// run, with the program's arguments (its name first) as UTF-8. Answers the exit status.
int runConsoleProgram(const std::vector<std::string>& arguments);

namespace platform {

enum class ConsoleStream { Output, Error };

// Whether the stream goes to a terminal (a console window on Windows).
bool isTerminal(ConsoleStream stream);

// Writes UTF-8 text: to a terminal as text it shows (Windows: WriteConsoleW), to a
// pipe or file as the bytes themselves. Failures (a closed pipe) are passed over.
void writeText(ConsoleStream stream, const std::string& utf8);

enum class StopSignal { None, Interrupt, Terminate };

// From now on the stop signals no longer end the process but are kept for
// waitForStopSignal: POSIX SIGINT (Interrupt) and SIGTERM (Terminate); Windows
// Ctrl+C and Ctrl+Break (Interrupt) and the console's close, log-off and shut-down
// (Terminate). A closed pipe on standard output no longer ends the process either.
Result catchStopSignals();

// Waits at most `milliseconds` for a stop signal; answers the one that came (each
// is answered once), or None when the time ran out or wakeStopWait() was called.
StopSignal waitForStopSignal(int milliseconds);

// Ends a waitForStopSignal in progress (or the next one) at once; any thread.
void wakeStopWait();

}  // namespace platform
