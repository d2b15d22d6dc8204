// --background: the run's priority lowered before its thread starts, so that the
// thread has it from its first block.
#pragma once

#include "cli/console_output.h"
#include "cli/report.h"

// Takes the lowest I/O and CPU priority for the process; notes in `start` whether it
// did, and when not, says why on standard error. The run goes on either way.
void takeBackgroundPriority(ConsoleOutput& console, StartReport& start);
