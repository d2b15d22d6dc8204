// The command line's JSON lines, for scripts: one object each, ending with a line feed.
// Paths are valid UTF-8 in every event; where a path is not, its exact bytes follow in
// hexadecimal (directory_bytes, path_bytes).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "cli/report.h"

std::string startEvent(const StartReport& plan);
std::string phaseEvent(RunPhase phase);
// Its phase's fields after the run's own.
std::string progressEvent(const RunProgress& progress);
std::string fileEvent(const FileReport& file);
// What a killed run left: its folder, removed (`error` empty) or not, and why.
std::string leftoverEvent(const ReportedPath& path, const std::string& error);
// A setting a killed run left released, put back.
std::string leftoverSettingEvent(const std::string& setting);
// The run's fields, then each phase's of the run's plan, in their order, then the free space.
std::string endEvent(const RunSummary& summary);

// The path under `key`, and where its text is not its bytes, the bytes in hexadecimal
// under `key`_bytes.
void addPath(nlohmann::ordered_json& event, const std::string& key, const ReportedPath& path);

// The plan's fields, as the start event tells them: pattern, files, size_mib,
// planned_bytes, free_bytes (-1: unknown), all, reserve_bytes, verify, remove.
void addPlanFields(nlohmann::ordered_json& event, const StartReport& plan);
