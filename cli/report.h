// What the command line tells about a run: JSON lines for scripts, a progress line
// and a summary for people. Text only; writing it out is the caller's.
#pragma once

#include <cstdint>
#include <string>

// How a run ended, and the exit status that says so.
enum class RunStatus { Completed, Short, Interrupted, Failed };

const char* runStatusName(RunStatus status);

struct RunPlan {
    std::string directory;  // UTF-8
    std::string pattern;    // "zero", "one", "random"
    std::int64_t files = 0;
    std::int64_t sizeMiB = 0;
    double plannedBytes = 0;  // files x size; may lie beyond 64 bits
    std::int64_t freeBytes = -1;  // -1: unknown
};

struct RunProgress {
    std::int64_t file = 0;  // counted from 1; 0 before the first block
    std::int64_t fileBytes = 0;
    std::int64_t writtenBytes = 0;
    double seconds = 0;
};

struct RunSummary {
    RunStatus status = RunStatus::Completed;
    std::int64_t files = 0;
    std::int64_t writtenBytes = 0;
    double seconds = 0;
    int exitCode = 0;
    std::string how;    // for people: how the run ended
    std::string error;  // Failed: what went wrong
};

// One JSON object each, ending with a line feed.
std::string startEvent(const RunPlan& plan);
std::string progressEvent(const RunProgress& progress);
std::string fileEvent(std::int64_t file, const std::string& path, std::int64_t bytes);
std::string endEvent(const RunSummary& summary);

// The progress line a terminal shows, redrawn in place: file, MiB, percentage, MiB/s,
// time left. Without a line feed.
std::string progressLine(const RunPlan& plan, const RunProgress& progress);

// The summary line at the end, with its line feed.
std::string summaryLine(const RunSummary& summary);
