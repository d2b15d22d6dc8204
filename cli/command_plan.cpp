/*
 * Turns parsed options into the engine's RunPlan and the StartReport that the start event and the
 * progress line use. planCommand checks the directory, or for an audit alone only its volume, and
 * reads the volume's space. It then calls runPlanOf and adjusts the plan for the audit, the
 * open-file limit and unnamed files. startReportOf comes last because it reads those adjusted
 * fields. runPlanOf and startReportOf only compute from their arguments, which lets the dry run
 * reuse them without touching the volume.
 */
#include "cli/command_plan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cli/reported_path.h"
#include "cli/summary.h"
#include "engine/audit_phase.h"
#include "outputdir/directory_rule.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/volume_accounting.h"

RunPlan runPlanOf(const CommandLineOptions& options, const std::wstring& directory,
                  const std::optional<platform::VolumeSpace>& space) {
    RunPlan plan;
    plan.directory = directory;
    plan.fillType = options.fillType;
    plan.sizePerFileMiB = options.sizePerFileMiB;
    // With --all the file count is not used: the free space decides how many files there are.
    plan.extent = options.all ? RunExtent::FreeSpace : RunExtent::FileCount;
    plan.fileCount = options.all ? 0 : options.fileCount;
    plan.reserveBytes = options.reserveBytes;
    plan.strictness = RunStrictness::Strict;
    plan.verify = options.verify;
    plan.removeAtEnd = options.remove;
    plan.trimAtEnd = options.trim;
    // Widened to 64 bits before multiplying, so a large --rate cannot overflow int. A rate of 0
    // gives 0, which the dry-run estimate treats as no cap.
    plan.rateBytesPerSecond = std::int64_t{options.rateMiB} * fillBlockBytes;
    // Only a full wipe gets these phases: --all with no reserve and with the space known. An
    // explicit reserve leaves the sweep and the held-back release off.
    if (options.all && options.reserveBytes == 0 && space) {
        plan.workingReserveBytes = workingReserveOf(space->totalBytes);
        // All of the free space: what the volume holds back and what its records of
        // deleted files keep is wiped too.
        plan.sweepMetadata = true;
        plan.releaseHeldBack = true;
    }
    plan.uncompressedFiles = true;
    return plan;
}

StartReport startReportOf(const RunPlan& plan, const std::optional<platform::VolumeSpace>& space) {
    StartReport start;
    start.directory = reportedPath(plan.directory);
    start.pattern = fillTypeName(plan.fillType);
    start.sizeMiB = plan.sizePerFileMiB;
    if (plan.extent == RunExtent::FreeSpace) {
        // space is dereferenced without a check: a FreeSpace plan requires known space, which
        // planCommand and dryRunOf both enforce before getting here.
        const VolumeFillPlan volume =
            planVolumeFill(space->freeBytes, plan.reserveBytes, plan.sizePerFileMiB);
        start.files = volume.files;
        start.plannedBytes = static_cast<double>(volume.bytes);
    } else {
        start.files = plan.fileCount;
        // May lie beyond 64 bits.
        start.plannedBytes = static_cast<double>(plan.fileCount) *
                             static_cast<double>(plan.sizePerFileMiB) * fillBlockBytes;
    }
    // Without known space, freeBytes keeps its default.
    if (space) start.freeBytes = space->freeBytes;
    start.all = plan.extent == RunExtent::FreeSpace;
    start.reserveBytes = plan.reserveBytes;
    start.verify = plan.verify;
    start.remove = plan.removeAtEnd;
    start.unnamedFiles = plan.unnamedFiles;
    start.audit = plan.audit;
    return start;
}

bool planCommand(const CommandLineOptions& options, CommandPlan& plan, RunSummary& cannotStart) {
    const std::wstring directory = platform::withClosingSeparator(platform::utf8ToWide(options.directory));
    // An audit alone writes nothing, and makes no directory: DIRECTORY names the volume.
    const bool auditAlone = options.audit && !options.all;
    // An audit alone only needs the volume to be readable, so no directory is created for it.
    if (auditAlone && !platform::volumeSpace(directory)) {
        cannotStart = summaryOfCannotStart("cannot read the volume that holds " + options.directory);
        return false;
    }
    if (!auditAlone && !ensureOutputDirectory(directory)) {
        cannotStart = summaryOfCannotStart(
            "cannot use or create the directory, or it names a file: " + options.directory);
        return false;
    }
    // Read after the directory is made, so it is the space of the volume that actually holds the
    // directory.
    const std::optional<platform::VolumeSpace> space = platform::volumeSpace(directory);
    if (options.all && !space) {
        cannotStart = summaryOfCannotStart(
            "cannot read the free space of the volume that holds the directory: " +
            options.directory);
        return false;
    }
    plan.run = runPlanOf(options, directory, space);
    // runPlanOf does not take the audit option, so it is set here. An audit alone then turns the
    // plan into one that writes no files.
    plan.run.audit = options.audit;
    if (auditAlone) {
        plan.run.extent = RunExtent::NoFiles;
        plan.run.fileCount = 0;
    }
    if (options.audit) {
        // An empty reason means the volume can be audited. An audit alone stops here when it
        // cannot; after a run, the reason is kept and the run still goes on.
        if (std::string why = whyNoAudit(directory); !why.empty()) {
            if (auditAlone) {
                cannotStart = summaryOfCannotStart("--audit: " + why);
                return false;
            }
            plan.auditRefused = std::move(why);
        }
    }
    if (plan.run.removeAtEnd || plan.run.sweepMetadata) {
        // Files kept open without a name (fill files that go at the end, the sweep's
        // files) each take a handle; a few are left for the rest of the run (the open
        // file, reading back, the console).
        constexpr std::int64_t handlesForTheRest = 64;
        const std::int64_t handles = platform::raiseOpenFileLimit();
        // Example: a raised limit of 1024 leaves 960 unnamed files, and a limit of 50 leaves 0. A
        // negative answer (the limit is unknown) keeps the plan's default.
        if (handles >= 0) plan.run.unnamedFilesAtMost = std::max<std::int64_t>(0, handles - handlesForTheRest);
    }
    if (plan.run.removeAtEnd) plan.run.unnamedFiles = platform::unnamedFilesWork(directory);
    // Last, so the start report sees unnamedFiles and audit as finally set.
    plan.start = startReportOf(plan.run, space);
    return true;
}
