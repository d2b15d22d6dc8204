// The command line's lines for people, on standard error.
#pragma once

#include <string>

#include "cli/report.h"

// The progress line a terminal shows, redrawn in place; the running phase's words
// (cli/phase_words.h). Without a line feed.
std::string progressLine(const StartReport& plan, const RunProgress& progress);

// The summary line at the end, with its line feed: how the run ended, its files, bytes,
// time and speed, the clauses of the phases of its plan, and the free space.
std::string summaryLine(const RunSummary& summary);

// The line for a second stop signal, with its line feed: what the stopping run is still
// undoing, and how long that takes where the removal's pace tells it.
std::string stoppingLine(const RunProgress& progress);

// The line about a file that was not read back as written, with its line feed.
std::string differenceLine(const FileReport& file);

// The line about an operation on a file that failed, as the system's tools say it:
// "vellumite-cli: error writing 'PATH': Input/output error", with `phrase` "error
// writing".
std::string failureLine(const std::string& phrase, const std::string& path,
                        const std::string& error);
