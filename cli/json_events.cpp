/*
 * Builds each JSON line the command line writes for scripts. Every event is an ordered_json
 * object, so its keys come out in the order they were added, and jsonLine dumps it on one line.
 * Shared helpers add paths, with a hexadecimal copy where raw bytes are given, and the plan's
 * fields. The progress and end events also take fields from each phase through wordsOf, and the
 * start event puts the format version right after the event name.
 */
#include "cli/json_events.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "cli/event_format.h"
#include "cli/hints.h"
#include "cli/number_text.h"
#include "cli/phase_words.h"
#include "engine/run.h"

namespace {

// An indent of -1 keeps the whole object on one line, and the added line feed ends it.
std::string jsonLine(const nlohmann::ordered_json& event) {
    // Paths that are not valid UTF-8 must not end the run: their bad bytes are replaced.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

void addPath(nlohmann::ordered_json& event, const std::string& key, const ReportedPath& path) {
    event[key] = path.text;
    // Empty bytes means the text is the path itself, so no _bytes key is written.
    if (path.bytes.empty()) return;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : path.bytes) {
        // Each byte becomes two lowercase digits, high half first: 0xE9 gives "e9".
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    event[key + "_bytes"] = hex;
}

void addPlanFields(nlohmann::ordered_json& event, const StartReport& plan) {
    event["pattern"] = plan.pattern;
    event["files"] = plan.files;
    event["size_mib"] = plan.sizeMiB;
    // Beyond 64 bits a count of bytes can only be told approximately.
    if (plan.plannedBytes < 9.2e18) {
        // 9.2e18 lies just below the largest int64 (about 9.22e18), so this cast cannot overflow;
        // larger values go out as JSON floating numbers.
        event["planned_bytes"] = static_cast<std::int64_t>(plan.plannedBytes);
    } else {
        event["planned_bytes"] = plan.plannedBytes;
    }
    event["free_bytes"] = plan.freeBytes;
    event["all"] = plan.all;
    event["reserve_bytes"] = plan.reserveBytes;
    event["verify"] = plan.verify;
    event["remove"] = plan.remove;
}

namespace {

std::int64_t bytesPerSecond(std::int64_t bytes, double seconds) {
    // Zero or negative seconds give 0 instead of a division by zero; 300 bytes in 0.2 s give 1500.
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(bytes / seconds)) : 0;
}

const char* statusName(RunStatus status) {
    switch (status) {
        case RunStatus::Short: return "short";
        case RunStatus::Interrupted: return "interrupted";
        case RunStatus::Failed: return "failed";
        case RunStatus::VerifyFailed: return "verify_failed";
        case RunStatus::IoError: return "io_error";
        case RunStatus::AuditFailed: return "audit_failed";
        // Completed falls out of the switch to the same "completed" as any value not listed.
        case RunStatus::Completed: break;
    }
    return "completed";
}

}  // namespace

std::string startEvent(const StartReport& plan) {
    nlohmann::ordered_json event{{"event", "start"}};
    // Written as a two-element array, [major, minor].
    event["format"] = {eventFormatMajor, eventFormatMinor};
    addPath(event, "directory", plan.directory);
    addPlanFields(event, plan);
    // unnamed_files appears only with --remove, background only when it was asked for, and audit
    // only when true.
    if (plan.remove) event["unnamed_files"] = plan.unnamedFiles;
    if (plan.askedBackground) event["background"] = plan.background;
    if (plan.audit) event["audit"] = true;
    return jsonLine(event);
}

std::string phaseEvent(RunPhase phase) {
    return jsonLine(nlohmann::ordered_json{{"event", "phase"}, {"phase", runPhaseName(phase)}});
}

std::string progressEvent(const RunProgress& progress) {
    nlohmann::ordered_json event{
        {"event", "progress"},
        {"phase", runPhaseName(progress.phase)},
        {"file", progress.file},
        {"file_bytes", progress.fileBytes},
        {"written_bytes", progress.writtenBytes},
        {"bytes_per_second", bytesPerSecond(progress.writtenBytes, progress.seconds)}};
    // verifiedBytes -1 means the run is writing, and it is written as null.
    if (progress.verify) {
        // The file being read back (the last one closed), or null while writing.
        event["verified_bytes"] =
            progress.verifiedBytes >= 0 ? nlohmann::ordered_json(progress.verifiedBytes) : nullptr;
    }
    wordsOf(progress.phase).addProgressFields(event, progress);
    return jsonLine(event);
}

std::string leftoverEvent(const ReportedPath& path, const std::string& error) {
    nlohmann::ordered_json event{{"event", "leftover"}};
    addPath(event, "path", path);
    // removed is true exactly when no error text was given.
    event["removed"] = error.empty();
    if (!error.empty()) event["error"] = error;
    return jsonLine(event);
}

std::string leftoverSettingEvent(const std::string& setting) {
    return jsonLine(nlohmann::ordered_json{{"event", "leftover"}, {"setting", setting}, {"restored", true}});
}

std::string fileEvent(const FileReport& file) {
    nlohmann::ordered_json event{{"event", "file"}, {"file", file.file}};
    if (file.unnamed) {
        // An unnamed file keeps the path key with null rather than dropping it.
        event["path"] = nullptr;
    } else {
        addPath(event, "path", file.path);
    }
    event["bytes"] = file.bytes;
    if (!file.flushError.empty()) {
        event["flushed"] = false;
        event["error"] = file.flushError;
    }
    if (file.verify) {
        event["verified"] = file.verified;
        // difference_offset appears only when non-negative, and read_failed with its error only
        // together with an offset.
        if (file.differenceOffset >= 0) {
            event["difference_offset"] = file.differenceOffset;
            if (file.readFailed) {
                event["read_failed"] = true;
                event["error"] = file.readError;
            }
        }
    }
    return jsonLine(event);
}

std::string endEvent(const RunSummary& summary) {
    nlohmann::ordered_json event{{"event", "end"},
                                 {"status", statusName(summary.status)},
                                 {"files", summary.files()},
                                 {"written_bytes", summary.writtenBytes()},
                                 {"seconds", roundedToMilliseconds(summary.seconds)},
                                 {"exit_code", summary.exitCode}};
    // Failed carries only the error; IoError adds the errno name, the operation and the path.
    if (summary.status == RunStatus::Failed) event["error"] = summary.error;
    if (summary.status == RunStatus::IoError) {
        event["error"] = summary.error;
        event["errno"] = summary.errorName;
        event["operation"] = summary.operation;
        addPath(event, "path", summary.path);
    }
    // Phase fields are added only when both plan and outcome exist, in the order phasesOf gives.
    if (summary.plan && summary.outcome) {
        for (const RunPhase phase : phasesOf(*summary.plan)) wordsOf(phase).addEndFields(event, summary);
    }
    // free_bytes is always written, after the phase fields and before any hint.
    event["free_bytes"] = summary.freeBytes;
    if (!summary.hints.empty()) event["hint"] = joinedHints(summary.hints);
    return jsonLine(event);
}
