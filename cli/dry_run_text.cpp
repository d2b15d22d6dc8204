// The dry run for people: the volume, the plan, what each phase would reach, what would
// stay, and how long it would take; one fact a line.
#include <fmt/format.h>

#include <cmath>
#include <string>

#include "cli/dry_run.h"
#include "cli/hints.h"
#include "cli/number_text.h"
#include "engine/metadata_sweep.h"
#include "engine/run.h"

namespace {

// A SystemAnswer that converts to false carries its reason, and the reason is shown after it.
std::string possibleText(const platform::SystemAnswer& answer) {
    return answer ? "possible" : "not possible: " + answer.reason;
}

std::string dataReach(const DryRunReport& report) {
    const StartReport& start = report.start;
    // Truncated to whole bytes for sizeText. plannedBytes is a double because a fixed file count
    // may plan more than 64 bits hold.
    const auto planned = static_cast<std::int64_t>(start.plannedBytes);
    std::string files = countText(start.files, "file", "files") + " of " +
                        std::to_string(start.sizeMiB) + " MiB";
    std::string text;
    if (!start.all) {
        text = files + ", " + sizeText(planned);
        // A negative freeBytes means the space is unknown, and then there is no warning. Example:
        // 10 files of 1024 MiB, 10 GiB in all, on 8 GiB free warns that the run would end short.
        if (start.freeBytes >= 0 && start.plannedBytes > static_cast<double>(start.freeBytes)) {
            text += ", more than the " + sizeText(start.freeBytes) +
                    " free: the run would end short (exit status 3)";
        }
    } else if (start.reserveBytes > 0) {
        text = "the free space down to the reserve of " + sizeText(start.reserveBytes) + ": " +
               sizeText(planned) + " in " + files + ", whole blocks";
    } else {
        text = "every free block: " + sizeText(planned) + " in " + files +
               ", the last writes down to the allocation unit";
        // The sweep room depends on the volume's space, so it is told only when that space was
        // read.
        if (report.plan.sweepMetadata && report.space) {
            text += ", a room of " + sizeText(sweepRoomBytes(*report.space, report.plan)) +
                    " for the sweep's directories filled last";
        }
    }
    if (report.plan.verify) text += "; each file read back and compared";
    return text;
}

std::string metadataReach(const DryRunReport& report) {
    const std::string limits = groupedNumber(report.plan.metadataFilesAtMost) + " files and " +
                               std::to_string(report.plan.metadataSecondsAtMost) + " s";
    // -1 stands for a file system that counts no free inodes, and selects the second wording.
    const std::int64_t entries = report.space ? report.space->freeEntries : -1;
    const std::string what =
        entries >= 0 ? groupedCountText(entries, "free inode", "free inodes") +
                           ", directory and tree blocks"
                     : "tree and directory blocks (the file system counts no free inodes)";
    return what + ": empty files in many directories until the file system takes no more (at most " +
           limits + "), then the room left";
}

std::string heldBackReach(const DryRunReport& report) {
    // Released bytes are told only when the forecast finds some. Otherwise the space stays counted
    // as free, and the "unreached" line tells why.
    if (report.kept && report.kept->releasedBytes > 0) {
        return sizeText(report.kept->releasedBytes) +
               " the volume holds back even from root, released for a moment and written";
    }
    return "what the volume still counts as free, read and told (unreached, below)";
}

std::string removeReach(const DryRunReport& report) {
    std::string text = "every file the run makes";
    // unnamedFiles has three states: true, false, and unknown (nullopt). Only the last reaches the
    // final wording.
    if (report.unnamedFiles == true) return text + "; the files have no name: a killed run leaves none";
    if (report.unnamedFiles == false) return text + "; the files are named: a killed run leaves them";
    return text + "; files without a name where the file system takes them (only making one tells)";
}

std::string unreachedText(const DryRunReport& report) {
    std::string text;
    // Requires report.kept to be set; dryRunText calls this only when it is. An empty list reads
    // "nothing".
    for (const platform::UnreachedSpace& space : report.kept->unreached) {
        if (!text.empty()) text += "; ";
        text += sizeText(space.bytes) + " " + space.reason;
    }
    return text.empty() ? "nothing" : text;
}

std::string volumeText(const DryRunReport& report) {
    // Empty device or file-system names are given words, so the line never has a blank field.
    std::string text = report.volume.device.empty() ? "no device" : report.volume.device;
    text += ", " + (report.volume.fileSystem.empty() ? std::string("unknown file system")
                                                     : report.volume.fileSystem);
    if (!report.space) return text + ", its space cannot be read";
    text += ": " + sizeText(report.space->totalBytes) + ", " + sizeText(report.space->freeBytes) +
            " free for this user";
    if (report.space->freeEntries >= 0) {
        text += ", " + groupedCountText(report.space->freeEntries, "free inode", "free inodes");
    }
    return text;
}

// "1 h 2 min", "3 min 20 s", "12 s".
std::string durationText(double seconds) {
    // Rounds first, then splits the whole seconds. 3725 s gives "1 h 2 min" (the seconds are
    // dropped), 200 s gives "3 min 20 s", and 12.4 s gives "12 s".
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole >= 3600) return fmt::format("{} h {} min", whole / 3600, whole / 60 % 60);
    if (whole >= 60) return fmt::format("{} min {} s", whole / 60, whole % 60);
    return fmt::format("{} s", whole);
}

std::string timeText(const DryRunReport& report) {
    if (!report.seconds) {
        return "not known: the system keeps no write speed of the device (give --rate for one)";
    }
    std::string text = "about " + durationText(*report.seconds);
    if (report.speed) {
        // Bytes per second divided by 1048576: 104857600 B/s is shown as 100.0 MiB/s.
        text += fmt::format(" at {:.1f} MiB/s, the device's average write speed since it started ({})",
                            report.speed->writeBytesPerSecond / 1048576.0, report.speed->source);
    }
    if (report.plan.rateBytesPerSecond > 0) text += ", at most --rate";
    if (report.plan.sweepMetadata) {
        text += ", and the metadata sweep (at most " +
                std::to_string(report.plan.metadataSecondsAtMost) + " s)";
    }
    return text;
}

std::string line(const std::string& label, const std::string& text) {
    // The label and its colon are padded to 18 columns so the facts line up: "time:" gets 13
    // spaces.
    return fmt::format("{:<18}{}\n", label + ":", text);
}

}  // namespace

std::string phaseReachText(RunPhase phase, const DryRunReport& report) {
    switch (phase) {
        case RunPhase::Data: return dataReach(report);
        case RunPhase::Metadata: return metadataReach(report);
        case RunPhase::HeldBack: return heldBackReach(report);
        case RunPhase::Journal:
            return report.journal ? "the journal: what it holds written in place, its blocks zeroed"
                                  : "what the file system holds, written in place; the journal not "
                                    "zeroed (" + report.journal.reason + ")";
        case RunPhase::Remove: return removeReach(report);
        case RunPhase::Trim:
            return report.trim ? "the free space, discarded once the run's files are gone"
                               : "nothing: " + report.trim.reason;
        case RunPhase::Audit:
            return report.audit ? "every free block, read back from the device and compared"
                                : "nothing: " + report.audit.reason;
    }
    // Reached only for a value outside the named phases, and it gives an empty text.
    return {};
}

std::string dryRunText(const DryRunReport& report) {
    // A run that cannot start is told by runDryRun's error line on standard error, so there is no
    // text here.
    if (report.exitCode != 0) return {};
    std::string text = "vellumite-cli: dry run, nothing is written\n";
    text += line("directory", report.directory.text +
                                  (report.directoryExists ? "" : " (missing: the run would create it)"));
    text += line("volume", volumeText(report));
    // One line for each phase, in the order that phasesOf gives.
    for (const RunPhase phase : report.phases) {
        text += line(std::string("phase ") + runPhaseName(phase), phaseReachText(phase, report));
    }
    if (report.kept) text += line("unreached", unreachedText(report));
    // The three states of unnamedFiles, told in words.
    const std::string unnamed = report.unnamedFiles == true    ? "yes"
                                : report.unnamedFiles == false ? "no"
                                                               : "not known without making one";
    text += line("unnamed files", unnamed);
    text += line("trim", possibleText(report.trim));
    text += line("journal", possibleText(report.journal));
    text += line("audit", possibleText(report.audit));
    text += line("time", timeText(report));
    for (const std::string& hint : report.hints) text += hintLine(hint);
    return text;
}
