// The run's record (--report FILE): one JSON document, for a user to keep beside the
// volume's other records: who wrote it where and when, the volume (its device, file
// system, UUID, size and free space before and after), the plan, each phase's figures,
// what no write reached and why, the audit, and how the run ended, however it ended.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_plan.h"
#include "cli/console_output.h"
#include "cli/report.h"
#include "platform/volume_identity.h"

// What the record tells beside the run's summary.
struct RecordFacts {
    std::string host;
    std::vector<std::string> arguments;  // as given, the program's name first
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::string directory;  // UTF-8, as given
    platform::VolumeIdentity volume;
    std::int64_t sizeBytes = -1;        // -1: unknown
    std::int64_t freeBytesBefore = -1;
    const StartReport* start = nullptr;  // the plan, when the run began
};

// "2026-03-01T12:34:56Z": a moment in UTC, to the second.
std::string utcText(std::chrono::system_clock::time_point moment);

// The record of the run `summary` tells of.
nlohmann::ordered_json recordDocument(const RecordFacts& facts, const RunSummary& summary);

// The record of one run of the command line: its start noted when made, the volume once
// planned, the document written once the run has ended.
class RunRecord {
public:
    RunRecord(const CommandLineOptions& options, const std::vector<std::string>& arguments);

    // Whether the record can be written where it was asked for: never through a link,
    // and where a file can be made. When not, the summary of a run that cannot start.
    bool usable(RunSummary& cannotStart) const;
    // The volume and its space as the run found them.
    void noteVolume(const CommandPlan& plan);
    // Writes the record (nothing without --report); a failure is told on standard error.
    // Answers whether it was written (or not asked for).
    bool write(ConsoleOutput& console, const RunSummary& summary);

private:
    std::wstring path_;  // empty: no record asked for
    RecordFacts facts_;
};
