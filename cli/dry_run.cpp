/*
 * Builds the dry-run report by the same steps a run takes, but without creating anything. When the
 * directory is missing, it checks that the parent is a directory and reads the volume through that
 * parent. The plan comes from runPlanOf and startReportOf, as in planCommand. On top of that plan
 * go its phases and read-only forecasts: space kept back, trim, the journal, the audit and the
 * device speed. From these it derives the time estimate and the hints. runDryRun prints the report
 * as text or as a JSON event and answers the exit status the run would have had.
 */
#include "cli/dry_run.h"

#include <algorithm>

#include "cli/command_plan.h"
#include "cli/exit_status.h"
#include "cli/hints.h"
#include "cli/reported_path.h"
#include "engine/run.h"
#include "outputdir/directory_rule.h"
#include "platform/console.h"
#include "platform/text.h"
#include "platform/volume_accounting.h"

namespace {

bool isSeparator(wchar_t character) {
    // Both '/' and the platform's own separator end a level, so either form of path is split
    // correctly.
    return character == L'/' || character == platform::pathSeparator();
}

// The directory that holds `directory` (which ends with a separator): the path up to its
// last level, or "." for a single relative level.
std::wstring parentOf(const std::wstring& directory) {
    // Examples: "data/out/" becomes "data/" (the separator is kept), "out/" becomes ".", and
    // "/out/" becomes "/".
    std::wstring path = directory;
    while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
    const auto last = std::find_if(path.rbegin(), path.rend(), isSeparator);
    if (last == path.rend()) return L".";
    // rend() - last is the index of the separator plus one. Erasing from there keeps the separator
    // itself.
    path.erase(static_cast<std::size_t>(path.rend() - last));
    return path;
}

bool appliesTo(const DryRunReport& report, RunPhase phase) {
    return std::find(report.phases.begin(), report.phases.end(), phase) != report.phases.end();
}

// The writing at the device's pace, held to the rate where one is given; reading back
// at the device's read pace. Unknown without either pace.
std::optional<double> estimatedSeconds(const DryRunReport& report) {
    // Examples: a 100 MiB/s device with --rate 50 gives 50, and no known speed with --rate 50
    // gives 50. With neither there is no estimate.
    double writeSpeed = report.speed ? report.speed->writeBytesPerSecond : 0;
    const auto rate = static_cast<double>(report.plan.rateBytesPerSecond);
    if (rate > 0) writeSpeed = writeSpeed > 0 ? std::min(writeSpeed, rate) : rate;
    if (writeSpeed <= 0) return std::nullopt;
    const double released = report.kept ? static_cast<double>(report.kept->releasedBytes) : 0;
    // Example: 1000 MiB planned and nothing released, at 100 MiB/s, is 10 s. Verifying at a read
    // speed of 200 MiB/s adds 5 s, for 15 s.
    double seconds = (report.start.plannedBytes + released) / writeSpeed;
    if (report.plan.verify && report.speed && report.speed->readBytesPerSecond > 0) {
        seconds += report.start.plannedBytes / report.speed->readBytesPerSecond;
    }
    return seconds;
}

// Whether the journal would be zeroed (ext4, as root); when not, what becomes of it.
platform::SystemAnswer journalAnswer(const platform::JournalFacts& facts) {
    if (facts.zeroable) return platform::SystemAnswer::yes();
    if (facts.bytes <= 0) return platform::SystemAnswer::no("the file system tells of no journal");
    return platform::SystemAnswer::no("zeroing it needs root and ext4: the sweep's records go round it");
}

DryRunReport cannotStart(DryRunReport report, const std::string& error) {
    // Takes the report by value, so fields already filled in, such as the directory, are still
    // printed with the error.
    report.exitCode = exitCannotStart;
    report.error = error;
    return report;
}

}  // namespace

DryRunReport dryRunOf(const CommandLineOptions& options) {
    DryRunReport report;
    const std::wstring directory =
        platform::withClosingSeparator(platform::utf8ToWide(options.directory));
    report.directory = reportedPath(directory);
    // What the run would find: the directory, or the one it would be made in.
    const std::int64_t found = queryPathSize(directory);
    report.directoryExists = found == pathIsDirectory;
    const std::wstring existing = report.directoryExists ? directory : parentOf(directory);
    // Going on needs either an existing directory, or a missing one whose parent is a directory. A
    // file, or any other answer, is a run that cannot start.
    if (found != pathIsDirectory && (found != pathMissing || !namesDirectory(existing))) {
        return cannotStart(std::move(report),
                           "cannot use or create the directory, or it names a file: " +
                               options.directory);
    }
    report.space = platform::volumeSpace(existing);
    if (options.all && !report.space) {
        return cannotStart(std::move(report),
                           "cannot read the free space of the volume that holds the directory: " +
                               options.directory);
    }
    report.volume = platform::volumeFacts(existing);
    report.plan = runPlanOf(options, directory, report.space);
    report.unnamedFiles = platform::unnamedFilesLikely(existing);
    // Replaces runPlanOf's value. Files are unnamed only when removal is planned and the volume is
    // likely to take them; "not known" counts as no.
    report.plan.unnamedFiles = report.plan.removeAtEnd && report.unnamedFiles.value_or(false);
    report.start = startReportOf(report.plan, report.space);
    report.phases = phasesOf(report.plan);
    if (appliesTo(report, RunPhase::HeldBack)) {
        // The forecast exists only when the held-back phase applies, and the "unreached" line is
        // printed only when it exists.
        report.kept = platform::forecastKeptSpace(existing);
    }
    report.trim = platform::trimLikely(existing);
    report.journal = journalAnswer(platform::journalFacts(existing));
    report.audit = platform::deviceReadable(existing);
    report.speed = platform::deviceSpeed(existing);
    report.seconds = estimatedSeconds(report);

    HintFacts hints;
    if (report.kept && !platform::runsAsAdministrator()) {
        hints.administratorBytes = report.kept->administratorBytes;
    }
    hints.fillFilesStay = options.all && !options.remove && report.start.plannedBytes > 0;
    hints.reserveBytes = options.reserveBytes;
    // The comparison holds only when the answer is known to be no. An unknown answer gives no
    // hint.
    hints.namedFilesWithRemove = options.remove && report.unnamedFiles == false;
    hints.fileSystem = report.volume.fileSystem;
    hints.directory = report.directory.text;
    report.hints = hintsOf(hints);
    return report;
}

int runDryRun(const CommandLineOptions& options) {
    const DryRunReport report = dryRunOf(options);
    platform::writeText(platform::ConsoleStream::Output,
                        options.json ? planEvent(report) : dryRunText(report));
    if (report.exitCode != 0) {
        platform::writeText(platform::ConsoleStream::Error, "vellumite-cli: " + report.error + "\n");
    }
    return report.exitCode;
}
