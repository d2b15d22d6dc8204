// The dry run for scripts: one `plan` event, in the format of the run's events (the
// plan's fields as the start event names them, the unreached space as the end event
// does).
#include <nlohmann/json.hpp>

#include <cmath>

#include "cli/dry_run.h"
#include "cli/event_format.h"
#include "cli/hints.h"
#include "cli/json_events.h"
#include "engine/run.h"

namespace {

// An empty text is told as JSON null rather than "".
nlohmann::ordered_json nullIfEmpty(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// `possible` is answer.done. `why` is added only when the answer converts to false.
nlohmann::ordered_json possibility(const platform::SystemAnswer& answer) {
    nlohmann::ordered_json told{{"possible", answer.done}};
    if (!answer) told["why"] = answer.reason;
    return told;
}

}  // namespace

std::string planEvent(const DryRunReport& report) {
    nlohmann::ordered_json event{{"event", "plan"}};
    // A two-element array: major, then minor.
    event["format"] = {eventFormatMajor, eventFormatMinor};
    addPath(event, "directory", report.directory);
    event["directory_exists"] = report.directoryExists;
    event["exit_code"] = report.exitCode;
    // A failed dry run stops after its error: no volume, plan, phase or estimate fields follow.
    if (report.exitCode != 0) {
        event["error"] = report.error;
        return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    event["device"] = nullIfEmpty(report.volume.device);
    event["file_system"] = nullIfEmpty(report.volume.fileSystem);
    event["total_bytes"] =
        report.space ? nlohmann::ordered_json(report.space->totalBytes) : nullptr;
    // Null when there is no space report, or when its freeEntries is negative.
    event["free_inodes"] = report.space && report.space->freeEntries >= 0
                               ? nlohmann::ordered_json(report.space->freeEntries)
                               : nullptr;
    addPlanFields(event, report.start);
    auto phases = nlohmann::ordered_json::array();
    for (const RunPhase phase : report.phases) {
        // One entry per phase of the plan, in the report's order, each with the text of what that
        // phase reaches.
        phases.push_back({{"phase", runPhaseName(phase)}, {"reaches", phaseReachText(phase, report)}});
    }
    event["phases"] = std::move(phases);
    if (report.kept) {
        event["held_back_bytes"] = report.kept->releasedBytes;
        // unreached_bytes is the sum of every listed entry's bytes, and each entry is also listed
        // with its reason.
        std::int64_t total = 0;
        auto spaces = nlohmann::ordered_json::array();
        for (const platform::UnreachedSpace& space : report.kept->unreached) {
            total += space.bytes;
            spaces.push_back({{"bytes", space.bytes}, {"reason", space.reason}});
        }
        event["unreached_bytes"] = total;
        event["unreached"] = std::move(spaces);
    }
    // Null when the report holds no count of unnamed files.
    event["unnamed_files"] =
        report.unnamedFiles ? nlohmann::ordered_json(*report.unnamedFiles) : nullptr;
    event["trim"] = possibility(report.trim);
    event["journal"] = possibility(report.journal);
    event["audit"] = possibility(report.audit);
    if (report.speed) {
        // Rounded to whole bytes per second. The time estimate is rounded to whole seconds but
        // stays a JSON double.
        event["write_bytes_per_second"] = std::llround(report.speed->writeBytesPerSecond);
    } else {
        event["write_bytes_per_second"] = nullptr;
    }
    event["estimated_seconds"] =
        report.seconds ? nlohmann::ordered_json(std::round(*report.seconds)) : nullptr;
    // The hint key appears only when there are hints, joined into one text.
    if (!report.hints.empty()) event["hint"] = joinedHints(report.hints);
    // Bytes that are not valid UTF-8 are replaced, not thrown on, the same as on the error path.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
