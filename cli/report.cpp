#include "cli/report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace {

constexpr double mebibyte = 1048576.0;

std::string jsonLine(const nlohmann::ordered_json& event) {
    // Paths that are not valid UTF-8 must not end the run: their bad bytes are replaced.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::int64_t bytesPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(bytes / seconds)) : 0;
}

std::string formatted(const char* format, double first, double second = 0, double third = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, first, second, third);
    return text;
}

std::string clockText(double seconds) {
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

const char* runStatusName(RunStatus status) {
    switch (status) {
        case RunStatus::Short: return "short";
        case RunStatus::Interrupted: return "interrupted";
        case RunStatus::Failed: return "failed";
        case RunStatus::Completed: break;
    }
    return "completed";
}

std::string startEvent(const RunPlan& plan) {
    nlohmann::ordered_json event{{"event", "start"},
                                 {"directory", plan.directory},
                                 {"pattern", plan.pattern},
                                 {"files", plan.files},
                                 {"size_mib", plan.sizeMiB}};
    // Beyond 64 bits a count of bytes can only be told approximately.
    if (plan.plannedBytes < 9.2e18) {
        event["planned_bytes"] = static_cast<std::int64_t>(plan.plannedBytes);
    } else {
        event["planned_bytes"] = plan.plannedBytes;
    }
    event["free_bytes"] = plan.freeBytes;
    return jsonLine(event);
}

std::string progressEvent(const RunProgress& progress) {
    return jsonLine({{"event", "progress"},
                     {"file", progress.file},
                     {"file_bytes", progress.fileBytes},
                     {"written_bytes", progress.writtenBytes},
                     {"bytes_per_second", bytesPerSecond(progress.writtenBytes, progress.seconds)}});
}

std::string fileEvent(std::int64_t file, const std::string& path, std::int64_t bytes) {
    return jsonLine({{"event", "file"}, {"file", file}, {"path", path}, {"bytes", bytes}});
}

std::string endEvent(const RunSummary& summary) {
    nlohmann::ordered_json event{{"event", "end"},
                                 {"status", runStatusName(summary.status)},
                                 {"files", summary.files},
                                 {"written_bytes", summary.writtenBytes},
                                 {"seconds", std::round(summary.seconds * 1000) / 1000},
                                 {"exit_code", summary.exitCode}};
    if (summary.status == RunStatus::Failed) event["error"] = summary.error;
    return jsonLine(event);
}

std::string progressLine(const RunPlan& plan, const RunProgress& progress) {
    const double rate = progress.seconds > 0 ? progress.writtenBytes / progress.seconds : 0;
    const double percent =
        plan.plannedBytes > 0 ? 100.0 * progress.writtenBytes / plan.plannedBytes : 100.0;
    const double left = plan.plannedBytes - static_cast<double>(progress.writtenBytes);
    std::string line = "file " + std::to_string(progress.file) + "/" + std::to_string(plan.files);
    line += formatted("  %.0f of %.0f MiB", progress.writtenBytes / mebibyte,
                      plan.plannedBytes / mebibyte);
    line += formatted("  %.1f%%", std::floor(percent * 10) / 10);
    line += formatted("  %.1f MiB/s", rate / mebibyte);
    line += "  " + clockText(rate > 0 ? left / rate : -1) + " left";
    return line;
}

std::string summaryLine(const RunSummary& summary) {
    return "vellumite-cli: " + summary.how + ": " + std::to_string(summary.files) +
           (summary.files == 1 ? " file, " : " files, ") +
           formatted("%.0f MiB in %.2f s, %.1f MiB/s\n", summary.writtenBytes / mebibyte,
                     summary.seconds,
                     summary.seconds > 0 ? summary.writtenBytes / mebibyte / summary.seconds : 0);
}
