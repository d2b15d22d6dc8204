#include "engine/held_back_phase.h"

#include <algorithm>
#include <chrono>

#include "engine/block_write_guard.h"
#include "engine/journal_phase.h"
#include "engine/pattern_source.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/volume_accounting.h"

namespace {

// Rounds of writing the held-back space until the volume takes no more, at most: the
// first two always, the rest while blocks come free (each round's writeback may let go
// of a block of the file's own tree).
constexpr int writeRoundsAtMost = 6;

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

platform::Result HeldBackFile::create(const std::wstring& path) {
    platform::Result created = file_.createNew(path);
    if (!created) return created;
    path_ = path;
    if (plan_.uncompressedFiles) static_cast<void>(file_.storeUncompressed());
    return created;
}

void HeldBackFile::discard() {
    if (!file_.isOpen()) return;
    static_cast<void>(file_.close());
    static_cast<void>(platform::removeFile(path_));
}

HeldBackWrite HeldBackFile::write(RunObserver& observer, unsigned char* block,
                                  platform::RunGuardian& guardian) {
    HeldBackWrite result;
    if (createError_) {
        result.releaseError = platform::systemErrorText(*createError_);
        return result;
    }

    PatternSource(plan_.fillType, platform::threadRandomSeed()).fill(block, fillBlockSize);
    const std::optional<platform::VolumeSpace> space = platform::volumeSpace(plan_.directory);
    const std::int64_t allocationUnit = space && space->blockBytes > 0 ? space->blockBytes : 4096;
    // What other programs wrote is written out first: their data then has its blocks
    // before the file system's pool goes, and the flush below waits for this file alone.
    static_cast<void>(platform::flushVolume(plan_.directory));
    platform::HeldBackRelease release;
    if (const platform::Result engaged = release.engage(plan_.directory, guardian); !engaged) {
        result.releaseError = platform::systemErrorText(engaged.error());
        discard();
        return result;
    }
    result.released = true;
    const auto releasedAt = std::chrono::steady_clock::now();
    std::optional<RunFailure> failure = writeReleased(observer, block, allocationUnit, result);
    // Back at once: from here other programs' writes have the pool again.
    const platform::Result restored = release.restore();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - releasedAt).count();
    if (!restored && !failure) failure = RunFailure{RunOperation::Restore, restored.error(), plan_.directory};
    // The file's own metadata blocks (its extent tree) came out of the held-back space
    // too: written in place before the file goes, or they keep what they held.
    if (!failure && !result.stopped) {
        platform::JournalReach reached;
        failure = settleInPlace(plan_.directory, false, reached);
    }
    failure = closeAndRemove(std::move(failure), result);
    if (!failure) result.bytes = file_.bytesWritten();
    result.failure = std::move(failure);
    return result;
}

std::optional<RunFailure> HeldBackFile::writeReleased(RunObserver& observer, const unsigned char* block,
                                                      std::int64_t allocationUnit,
                                                      HeldBackWrite& result) {
    // Twice at least: once what was written is on the medium, the file system's
    // estimate of what it still needs for it is settled, and it may give the last blocks
    // too. Then again, its journal committed, while the volume still counts a free
    // block: with no pool left for its own metadata, ext4's writeback takes the blocks of
    // the file's extent tree out of the space the last pages were counted in, cannot
    // place those pages, and gives their room back; and a block of the tree it let go
    // (never written in place, it holds what it held before) can be taken only once the
    // journal has committed.
    for (int round = 0; round < writeRoundsAtMost && !result.stopped; ++round) {
        if (platform::Result written = fillUntilRefused(file_, block, allocationUnit, observer, result);
            !written) {
            return RunFailure{RunOperation::Write, written.error(), path_};
        }
        if (platform::Result flushed = file_.flush(); !flushed) {
            return RunFailure{RunOperation::Flush, flushed.error(), path_};
        }
        if (round == 0) continue;
        const std::optional<platform::VolumeSpace> space = platform::volumeSpace(plan_.directory);
        if (!space || space->allFreeBytes < allocationUnit) break;
        static_cast<void>(platform::flushVolume(plan_.directory));
    }
    return std::nullopt;
}

std::optional<RunFailure> HeldBackFile::closeAndRemove(std::optional<RunFailure> failure,
                                                       HeldBackWrite& result) {
    if (const platform::Result closed = file_.close(); !closed && !failure) {
        failure = RunFailure{RunOperation::Flush, closed.error(), path_};
    }
    if (const platform::Result removed = platform::removeFile(path_); !removed) {
        // A volume that went read-only when its medium failed keeps the file: the run
        // says so beside the failure, and the next run in the folder removes it.
        result.notRemoved = RunFailure{RunOperation::Remove, removed.error(), path_};
        if (!failure) failure = result.notRemoved;
    }
    return failure;
}

void HeldBackPhase::prepare(RunContext& run) {
    if (!run.plan.releaseHeldBack) return;
    run.whileEntriesLeft.push_back([this, &run] { makeFile(run); });
}

// Beside the run's folder, named and locked as it is: it goes however the run ends.
void HeldBackPhase::makeFile(RunContext& run) {
    if (file_.prepared()) return;
    platform::Result made;
    run.footprint.makeHeldBackFile([this](const std::wstring& path) { return file_.create(path); }, made);
    if (!made) file_.cannotPrepare(made.error());
}

PhaseEnd HeldBackPhase::run(RunContext& run) {
    outcome_.unreached = platform::unreachedSpace(run.plan.directory);
    if (!run.plan.releaseHeldBack) return {};
    makeFile(run);
    const HeldBackWrite written = file_.write(run.observer, run.block, run.footprint.guardian());
    if (!file_.isThere()) run.footprint.heldBackFileRemoved();
    outcome_.released = written.released;
    outcome_.bytes = written.bytes;
    outcome_.error = written.releaseError;
    outcome_.seconds = written.seconds;
    if (written.notRemoved) outcome_.notRemoved.push_back(*written.notRemoved);
    if (written.failure) return {RunEnd::Failed, written.failure};
    if (written.stopped) return {RunEnd::Stopped};
    // What was released and written is reached.
    if (written.released) {
        std::erase_if(*outcome_.unreached,
                      [](const platform::UnreachedSpace& space) { return space.releasable; });
    }
    return {};
}
