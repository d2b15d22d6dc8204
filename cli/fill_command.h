// One fill run on the command line: the window's engine and directory rule, with
// the command line's progress, signals and exit status.
#pragma once

#include "cli/options.h"

// Runs the fill that the options ask for; answers the exit status.
int runFillCommand(const CommandLineOptions& options);

// Exit statuses beside 0 (completed).
inline constexpr int exitCannotStart = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitShort = 3;
inline constexpr int exitVerifyFailed = 4;
inline constexpr int exitInterrupted = 130;  // SIGINT, Ctrl+C, Ctrl+Break
inline constexpr int exitTerminated = 143;   // SIGTERM
