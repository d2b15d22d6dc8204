/*
 * Renders a run's records in two forms. One is single-line JSON events for scripts (start, phase,
 * progress, file and end), each finished by jsonLine. The other is the lines people read: the
 * progress line, the summary, and the difference and failure lines. Both read StartReport,
 * RunProgress, FileReport and RunSummary. Fields tied to verify, remove, trim, a sweep or
 * held-back space appear only when that part applies, so an event's keys vary with the run. Lines
 * for people show rounded sizes through the number_text helpers, while events keep exact byte
 * counts.
 */
#include "cli/report.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

#include "cli/number_text.h"

namespace {

constexpr double mebibyte = 1048576.0;

// With no indent the dump is a single line, so every event is exactly one line ending in a line
// feed.
std::string jsonLine(const nlohmann::ordered_json& event) {
    // Paths that are not valid UTF-8 must not end the run: their bad bytes are replaced.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The path under `key`, and where its text is not its bytes, the bytes in hexadecimal
// under `key`_bytes.
void addPath(nlohmann::ordered_json& event, const std::string& key, const ReportedPath& path) {
    event[key] = path.text;
    // An empty byte list adds no _bytes key; only the text is told.
    if (path.bytes.empty()) return;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Two lowercase digits per byte, high half first: the byte 0xC3 becomes "c3".
    for (const unsigned char byte : path.bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    event[key + "_bytes"] = hex;
}

// Zero or negative seconds give 0 instead of a division. Otherwise the result is rounded to the
// nearest whole: 1000000 bytes in 3 s gives 333333.
std::int64_t bytesPerSecond(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(std::llround(bytes / seconds)) : 0;
}

// None, or any value not named, gives nullptr, which the end event writes as null.
const char* metadataLimitName(MetadataLimit limit) {
    switch (limit) {
        case MetadataLimit::Files: return "files";
        case MetadataLimit::Time: return "time";
        case MetadataLimit::None: break;
    }
    return nullptr;
}

}  // namespace


std::string unreachedText(const std::vector<platform::UnreachedSpace>& unreached,
                          const std::string& heldBackError) {
    std::string text;
    for (const platform::UnreachedSpace& space : unreached) {
        // Entries of zero or fewer bytes are skipped, so a text left empty means nothing worth
        // telling. The rest are joined with "; ", e.g. 3145728 bytes becomes "3.0 MiB " followed
        // by its reason.
        if (space.bytes <= 0) continue;
        if (!text.empty()) text += "; ";
        text += sizeText(space.bytes) + " " + space.reason;
        // Space this run could have released, had the system let it.
        if (space.releasable && !heldBackError.empty()) {
            text += " (not released: " + heldBackError + ")";
        }
    }
    return text;
}

// Completed leaves the switch and reaches the final return, as would any value not listed.
const char* runStatusName(RunStatus status) {
    switch (status) {
        case RunStatus::Short: return "short";
        case RunStatus::Interrupted: return "interrupted";
        case RunStatus::Failed: return "failed";
        case RunStatus::VerifyFailed: return "verify_failed";
        case RunStatus::IoError: return "io_error";
        case RunStatus::Completed: break;
    }
    return "completed";
}

std::string startEvent(const StartReport& plan) {
    nlohmann::ordered_json event{{"event", "start"}};
    addPath(event, "directory", plan.directory);
    event["pattern"] = plan.pattern;
    event["files"] = plan.files;
    event["size_mib"] = plan.sizeMiB;
    // Beyond 64 bits a count of bytes can only be told approximately.
    if (plan.plannedBytes < 9.2e18) {
        event["planned_bytes"] = static_cast<std::int64_t>(plan.plannedBytes);
    } else {
        event["planned_bytes"] = plan.plannedBytes;
    }
    event["free_bytes"] = plan.freeBytes;
    event["all"] = plan.all;
    event["reserve_bytes"] = plan.reserveBytes;
    event["verify"] = plan.verify;
    event["remove"] = plan.remove;
    // unnamed_files appears only with remove, and background only when a background run was asked
    // for.
    if (plan.remove) event["unnamed_files"] = plan.unnamedFiles;
    if (plan.askedBackground) event["background"] = plan.background;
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
    if (progress.verify) {
        // The file being read back (the last one closed), or null while writing.
        event["verified_bytes"] =
            progress.verifiedBytes >= 0 ? nlohmann::ordered_json(progress.verifiedBytes) : nullptr;
    }
    // metadata_files appears only in progress events of the metadata phase.
    if (progress.phase == RunPhase::Metadata) event["metadata_files"] = progress.metadataFiles;
    return jsonLine(event);
}

std::string fileEvent(const FileReport& file) {
    nlohmann::ordered_json event{{"event", "file"}, {"file", file.file}};
    // An unnamed file has no path to give: path is null and no path_bytes follows.
    if (file.unnamed) {
        event["path"] = nullptr;
    } else {
        addPath(event, "path", file.path);
    }
    event["bytes"] = file.bytes;
    // flushed appears only when flushing failed; a successful flush adds no key.
    if (!file.flushError.empty()) {
        event["flushed"] = false;
        event["error"] = file.flushError;
    }
    if (file.verify) {
        event["verified"] = file.verified;
        // A negative offset means no difference was found. read_failed and its error are told only
        // alongside an offset.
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
    // seconds is rounded to the millisecond; the counts are exact.
    nlohmann::ordered_json event{{"event", "end"},
                                 {"status", runStatusName(summary.status)},
                                 {"files", summary.files},
                                 {"written_bytes", summary.writtenBytes},
                                 {"seconds", std::round(summary.seconds * 1000) / 1000},
                                 {"exit_code", summary.exitCode}};
    if (summary.status == RunStatus::Failed) event["error"] = summary.error;
    // An I/O error also names errno, the operation and the path it failed on.
    if (summary.status == RunStatus::IoError) {
        event["error"] = summary.error;
        event["errno"] = summary.errorName;
        event["operation"] = summary.operation;
        addPath(event, "path", summary.path);
    }
    if (summary.verify) {
        event["files_verified"] = summary.filesSame;
        event["files_differing"] = summary.filesDiffering;
    }
    if (summary.remove) {
        event["removed"] = summary.removed;
        event["removed_files"] = summary.filesRemoved;
        event["removed_bytes"] = summary.removedBytes;
    }
    // trim_error appears only when the trim was asked for and did not succeed.
    if (summary.trim) {
        event["trimmed"] = summary.trimmed;
        if (!summary.trimmed) event["trim_error"] = summary.trimError;
    }
    if (summary.toldFull) {
        const auto milliseconds = [](double seconds) { return std::round(seconds * 1000) / 1000; };
        event["full_seconds"] = milliseconds(summary.fullSeconds);
        // A negative fullFrom leaves out both full_from and full_until; full_seconds is still
        // told.
        if (summary.fullFrom >= 0) {
            event["full_from"] = milliseconds(summary.fullFrom);
            event["full_until"] = milliseconds(summary.fullUntil);
        }
    }
    if (summary.sweep) {
        event["metadata_files"] = summary.metadataFiles;
        const char* limit = metadataLimitName(summary.metadataLimit);
        // A sweep that reached no limit writes metadata_limit as null.
        event["metadata_limit"] = limit ? nlohmann::ordered_json(limit) : nullptr;
    }
    if (summary.heldBack) event["held_back_bytes"] = summary.heldBackBytes;
    if (!summary.heldBackError.empty()) event["held_back_error"] = summary.heldBackError;
    // When unreached is set, even an empty list writes unreached_bytes 0 and an empty array. When
    // it is unset, both keys are absent.
    if (summary.unreached) {
        std::int64_t total = 0;
        auto spaces = nlohmann::ordered_json::array();
        for (const platform::UnreachedSpace& space : *summary.unreached) {
            total += space.bytes;
            spaces.push_back({{"bytes", space.bytes}, {"reason", space.reason}});
        }
        event["unreached_bytes"] = total;
        event["unreached"] = std::move(spaces);
    }
    // Written as given, even when negative; summaryLine leaves a negative value out.
    event["free_bytes"] = summary.freeBytes;
    return jsonLine(event);
}

std::string progressLine(const StartReport& plan, const RunProgress& progress) {
    // Each non-data phase named here has a fixed line. Only Data, or a phase not named, reaches
    // the numeric line below.
    switch (progress.phase) {
        case RunPhase::Metadata:
            return "metadata: " + groupedNumber(progress.metadataFiles) +
                   (progress.metadataFiles == 1 ? " file" : " files");
        case RunPhase::HeldBack: return "held-back: the space the volume holds back";
        case RunPhase::Journal: return "journal: written in place";
        case RunPhase::Remove: return "remove: the run's files";
        case RunPhase::Trim: return "trim: the volume's free space";
        case RunPhase::Data: break;
    }
    // Average bytes per second since the run began, not a recent rate. It is 0 before any time has
    // passed.
    const double rate = progress.seconds > 0 ? progress.writtenBytes / progress.seconds : 0;
    // A plan of zero bytes shows 100%.
    const double percent =
        plan.plannedBytes > 0 ? 100.0 * progress.writtenBytes / plan.plannedBytes : 100.0;
    const double left = plan.plannedBytes - static_cast<double>(progress.writtenBytes);
    // The "data:" prefix appears only in a run with a sweep, where other phases' lines also show.
    std::string line = progress.sweep ? "data: file " : "file ";
    line += std::to_string(progress.file) + "/" + std::to_string(plan.files);
    // The percent is floored to one decimal, so 99.96 shows as 99.9 and 100.0 appears only at the
    // end. With 1000 MiB planned and 250 MiB written in 10 s, the rate is 25 MiB/s and 750 MiB are
    // left, shown as "0:30". A rate of 0 passes -1 to clockText, which gives "--:--".
    line += fmt::format("  {} of {} MiB  {:.1f}%  {:.1f} MiB/s  {} left",
                        wholeMebibytes(static_cast<double>(progress.writtenBytes)),
                        wholeMebibytes(plan.plannedBytes), std::floor(percent * 10) / 10,
                        rate / mebibyte, clockText(rate > 0 ? left / rate : -1));
    // A negative verifiedBytes means nothing is being read back, so no reading-back part is added.
    if (progress.verifiedBytes >= 0) {
        line += "  reading back: " + wholeMebibytes(static_cast<double>(progress.verifiedBytes)) + " MiB";
    }
    return line;
}

std::string summaryLine(const RunSummary& summary) {
    // The MiB/s figure is the whole run's average; it is 0 when seconds is 0.
    std::string line = fmt::format(
        "vellumite-cli: {}: {}, {} MiB in {:.2f} s, {:.1f} MiB/s", summary.how,
        countText(summary.files, "file", "files"),
        wholeMebibytes(static_cast<double>(summary.writtenBytes)), summary.seconds,
        summary.seconds > 0 ? summary.writtenBytes / mebibyte / summary.seconds : 0);
    if (summary.verify) {
        line += "; read back: " + std::to_string(summary.filesSame) + " as written";
        if (summary.filesDiffering > 0) {
            line += ", " + std::to_string(summary.filesDiffering) + " differing";
        }
    }
    if (summary.remove) {
        line += "; removed " + countText(summary.filesRemoved, "file", "files") + ", " +
                wholeMebibytes(static_cast<double>(summary.removedBytes)) + " MiB came back";
        // removed false with files counted means only part of the run's files went.
        if (!summary.removed) line += ", some could not be removed";
    }
    // A sweep that never began is not told for people; the end event still counts it.
    const bool swept =
        summary.metadataFiles > 0 || summary.metadataLimit != MetadataLimit::None;
    if (summary.sweep && swept) {
        const std::string files = groupedNumber(summary.metadataFiles) +
                                  (summary.metadataFiles == 1 ? " file" : " files");
        switch (summary.metadataLimit) {
            case MetadataLimit::Files:
                line += "; the metadata sweep stopped at its file limit after " + files;
                break;
            case MetadataLimit::Time:
                line += "; the metadata sweep stopped at its time limit after " + files;
                break;
            case MetadataLimit::None:
                line += "; the metadata sweep made " + files;
                break;
        }
    }
    if (summary.trim) {
        line += summary.trimmed ? "; the free space is trimmed" : "; not trimmed: " + summary.trimError;
    }
    // A negative free size means unknown, and is left out of the line.
    if (summary.freeBytes >= 0) {
        line += "; " + wholeMebibytes(static_cast<double>(summary.freeBytes)) + " MiB free";
    }
    return line + "\n";
}

std::string differenceLine(const FileReport& file) {
    // No line without a difference offset, nor for a failed read.
    if (file.differenceOffset < 0 || file.readFailed) return {};
    const std::string where =
        file.unnamed ? "a file without a name in " + file.path.text : file.path.text;
    return "vellumite-cli: " + where + ": differs from what was written at byte " +
           std::to_string(file.differenceOffset) + "\n";
}

// Quotes the path between the phrase and the error, e.g. "vellumite-cli: cannot open '/mnt/x':
// Permission denied".
std::string failureLine(const std::string& phrase, const std::string& path,
                        const std::string& error) {
    return "vellumite-cli: " + phrase + " '" + path + "': " + error + "\n";
}
