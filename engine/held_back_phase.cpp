#include "engine/held_back_phase.h"

#include <algorithm>

#include "engine/block_write_guard.h"
#include "engine/pattern_source.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/volume_accounting.h"

namespace {

// Writes `size` bytes, the end of the process waiting for the write as for any fill write.
platform::Result writeGuarded(platform::FillFile& file, const unsigned char* data, std::size_t size) {
    platform::Result written;
    {
        const BlockWriteGuard writing;
        written = file.write(data, size);
    }
    file.paceWriteback();
    return written;
}

// Fills the file until the volume refuses: blocks, then halves of one down to the
// allocation unit. No when the medium failed (or the stop request came).
platform::Result fillUntilRefused(platform::FillFile& file, const unsigned char* block,
                                  std::int64_t allocationUnit, RunObserver& observer,
                                  HeldBackWrite& result) {
    for (std::int64_t piece = fillBlockBytes; piece >= allocationUnit; piece /= 2) {
        for (;;) {
            if (observer.stopRequested()) {
                result.stopped = true;
                return {};
            }
            const platform::Result written = writeGuarded(file, block, static_cast<std::size_t>(piece));
            if (written) continue;
            if (platform::failureKindOf(written.error()) != platform::FailureKind::VolumeFull) {
                return written;
            }
            break;
        }
    }
    return {};
}

}  // namespace

HeldBackWrite writeHeldBack(const RunPlan& plan, RunObserver& observer, unsigned char* block,
                            const std::wstring& path) {
    HeldBackWrite result;
    platform::HeldBackRelease release;
    if (const platform::Result engaged = release.engage(plan.directory); !engaged) {
        result.releaseError = platform::systemErrorText(engaged.error());
        return result;
    }
    result.released = true;
    PatternSource(plan.fillType, platform::threadRandomSeed()).fill(block, fillBlockSize);
    const std::optional<platform::VolumeSpace> space = platform::volumeSpace(plan.directory);
    const std::int64_t allocationUnit = space && space->blockBytes > 0 ? space->blockBytes : 4096;

    platform::FillFile file;
    platform::Result step = file.createNew(path);
    RunOperation operation = RunOperation::Create;
    if (step) {
        if (plan.uncompressedFiles) static_cast<void>(file.storeUncompressed());
        operation = RunOperation::Write;
        step = fillUntilRefused(file, block, allocationUnit, observer, result);
        const platform::Result closed = file.close();
        if (step && !closed) {
            step = closed;
            operation = RunOperation::Flush;
        }
        if (step) result.bytes = file.bytesWritten();
        const platform::Result removed = platform::removeFile(path);
        if (step && !removed) {
            step = removed;
            operation = RunOperation::Remove;
        }
    }
    // A file the volume refused at its creation holds back nothing more than before.
    if (!step && !(operation == RunOperation::Create &&
                   platform::failureKindOf(step.error()) == platform::FailureKind::VolumeFull)) {
        result.failure = RunFailure{operation, step.error(), path};
    }
    if (const platform::Result restored = release.restore(); !restored && !result.failure) {
        result.failure = RunFailure{RunOperation::Restore, restored.error(), plan.directory};
    }
    return result;
}
