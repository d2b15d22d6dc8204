/*
 * Formats the command line's lines for people from the report values. The progress and summary
 * lines leave what is particular to a phase to that phase's words; the stopping, difference and
 * failure lines are built here, and each non-empty line ends in a newline.
 */
#include "cli/text_lines.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "cli/number_text.h"
#include "cli/phase_words.h"
#include "engine/run.h"

std::string progressLine(const StartReport& plan, const RunProgress& progress) {
    return wordsOf(progress.phase).progressLine(plan, progress);
}

std::string summaryLine(const RunSummary& summary) {
    // Mebibytes as a double for the rate; 1048576 is 2^20.
    const double mebibytes = static_cast<double>(summary.writtenBytes()) / 1048576.0;
    // A run of no files (an audit alone) tells what its phases did, and nothing of files.
    const bool noFiles = summary.plan && summary.plan->extent == RunExtent::NoFiles;
    // For example 3072 MiB in 12.5 s gives 245.8 MiB/s; with zero seconds the rate is 0 instead of
    // a division by zero.
    std::string line = noFiles ? "vellumite-cli: " + summary.how : fmt::format(
        "vellumite-cli: {}: {}, {} MiB in {:.2f} s, {:.1f} MiB/s", summary.how,
        countText(summary.files(), "file", "files"),
        wholeMebibytes(static_cast<double>(summary.writtenBytes())), summary.seconds,
        summary.seconds > 0 ? mebibytes / summary.seconds : 0);
    SummaryClauses clauses;
    if (summary.plan && summary.outcome) {
        for (const RunPhase phase : phasesOf(*summary.plan)) {
            wordsOf(phase).addSummaryClauses(clauses, summary);
        }
    }
    // Only a no-files line, which ends at how, puts a colon before its first clause; otherwise all
    // clauses are joined by "; ". File clauses come before volume clauses.
    bool first = noFiles;
    for (const std::vector<std::string>* group : {&clauses.ofFiles, &clauses.ofVolume}) {
        for (const std::string& clause : *group) {
            line += (std::exchange(first, false) ? ": " : "; ") + clause;
        }
    }
    if (summary.freeBytes >= 0) {
        line += "; " + wholeMebibytes(static_cast<double>(summary.freeBytes)) + " MiB free";
    }
    return line + "\n";
}

std::string stoppingLine(const RunProgress& progress) {
    std::string line = "vellumite-cli: stopping: ";
    // Outside the removal phase, or before the number of entries is known, only the phase is
    // named.
    if (progress.phase != RunPhase::Remove || progress.entriesToRemove <= 0) {
        return line + "the run undoes what it made before it ends (" + runPhaseName(progress.phase) +
               " phase)\n";
    }
    const std::int64_t left = progress.entriesToRemove - progress.removedEntries;
    line += "removing the run's entries, " + countText(left, "entry", "entries") + " left";
    if (progress.removedEntries > 0 && progress.removalSeconds > 0) {
        // The time left follows the pace so far: 40 entries removed in 2 s with 60 left gives 2 ×
        // 60 / 40 = 3 s; the guard above keeps the divisor above zero.
        const double seconds = progress.removalSeconds * static_cast<double>(left) /
                               static_cast<double>(progress.removedEntries);
        line += ", about " + clockText(seconds);
    }
    return line + "\n";
}

std::string differenceLine(const FileReport& file) {
    // No line when no difference was found, or when reading failed from that offset on.
    if (file.differenceOffset < 0 || file.readFailed) return {};
    const std::string where =
        file.unnamed ? "a file without a name in " + file.path.text : file.path.text;
    return "vellumite-cli: " + where + ": differs from what was written at byte " +
           std::to_string(file.differenceOffset) + "\n";
}

std::string failureLine(const std::string& phrase, const std::string& path,
                        const std::string& error) {
    return "vellumite-cli: " + phrase + " '" + path + "': " + error + "\n";
}
