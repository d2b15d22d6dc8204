// The data phase's words: the fill files as they are written (and read back, with
// --verify), and how long a fill down to a working reserve had the volume full.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "cli/number_text.h"
#include "cli/phase_words.h"

namespace {

class DataWords final : public PhaseWords {
public:
    // File, MiB, percentage, MiB/s, time left; named "data:" in a run with a sweep, whose
    // later phases are named too.
    std::string progressLine(const StartReport& start, const RunProgress& progress) const override {
        const auto written = static_cast<double>(progress.writtenBytes);
        const double rate = progress.seconds > 0 ? written / progress.seconds : 0;
        const double percent = start.plannedBytes > 0 ? 100.0 * written / start.plannedBytes : 100.0;
        const double left = start.plannedBytes - written;
        std::string line = fmt::format(
            "{}file {}/{}  {} of {} MiB  {:.1f}%  {:.1f} MiB/s  {} left",
            progress.sweep ? "data: " : "", progress.file, start.files, wholeMebibytes(written),
            wholeMebibytes(start.plannedBytes), std::floor(percent * 10) / 10, rate / 1048576.0,
            clockText(rate > 0 ? left / rate : -1));
        if (progress.verifiedBytes >= 0) {
            line += "  reading back: " + wholeMebibytes(static_cast<double>(progress.verifiedBytes)) + " MiB";
        }
        return line;
    }

    void addEndFields(nlohmann::ordered_json& event, const RunSummary& summary) const override {
        if (summary.plan->verify) {
            event["files_verified"] = summary.outcome->filesSame;
            event["files_differing"] = summary.outcome->filesDiffering;
        }
        if (summary.plan->workingReserveBytes > 0) {
            const bool full = summary.fullFrom && summary.fullUntil;
            event["full_seconds"] =
                full ? roundedToMilliseconds(*summary.fullUntil - *summary.fullFrom) : 0.0;
            if (full) {
                event["full_from"] = roundedToMilliseconds(*summary.fullFrom);
                event["full_until"] = roundedToMilliseconds(*summary.fullUntil);
            }
        }
    }

    // Never "filled" alone while the file system kept free space: the held-back phase
    // tells what.
    std::string completedHow(const RunSummary& summary) const override {
        return summary.plan->extent == RunExtent::FreeSpace ? ", the free space is filled" : "";
    }

    void addSummaryClauses(SummaryClauses& clauses, const RunSummary& summary) const override {
        if (!summary.plan->verify) return;
        std::string clause = "read back: " + std::to_string(summary.outcome->filesSame) + " as written";
        if (summary.outcome->filesDiffering > 0) {
            clause += ", " + std::to_string(summary.outcome->filesDiffering) + " differing";
        }
        clauses.ofFiles.push_back(std::move(clause));
    }
};

}  // namespace

const PhaseWords& dataWords() {
    static const DataWords words;
    return words;
}
