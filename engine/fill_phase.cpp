#include "engine/fill_phase.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/write_pacer.h"

namespace {

class FillLoop {
public:
    FillLoop(RunContext& run, const FillTarget& target,
             std::optional<RunClock::time_point>& fullSince)
        : plan_(run.plan),
          observer_(run.observer),
          files_(run.files),
          space_(run.freeSpace),
          fullSince_(fullSince),
          reserveBytes_(target.reserveBytes),
          strict_(endsAtFirstFailure(plan_)),
          fillsFreeSpace_(plan_.extent == RunExtent::FreeSpace),
          working_(fillsFreeSpace_ && target.workingReserveBytes > target.reserveBytes),
          keepsReserve_(fillsFreeSpace_ && (target.reserveBytes > 0 || working_)),
          firstIndex_(target.firstIndex),
          continuing_(target.continueOpenFile && run.files.isOpen()),
          pacer_(plan_.rateBytesPerSecond) {
        space_.setReserve(working_ ? target.workingReserveBytes : target.reserveBytes);
    }

    RunEnd run() {
        if (fillsFreeSpace_) {
            if (const std::optional<RunEnd> end = readStartingSpace()) return *end;
        }
        if (continuing_) {
            // The open file takes blocks until the volume refuses one, whatever its size:
            // where no further file can be made (every free entry taken), it is the one.
            constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
            const std::int64_t after = files_.fileBytes() / fillBlockBytes;
            if (const std::optional<RunEnd> end = writeBlocks(files_.index(), after + 1, unbounded)) {
                return *end;
            }
        }
        for (std::int64_t index = firstIndex_;; ++index) {
            if (const std::optional<RunEnd> end = beginFile(index)) return *end;
            if (const std::optional<RunEnd> end = writeBlocks(index, 1, plan_.sizePerFileMiB)) {
                return *end;
            }
        }
    }

private:
    // A run whose free space cannot shrink (a file system that compresses or
    // deduplicates the fill) would never end: it ends once it has written twice what
    // it found free.
    std::optional<RunEnd> readStartingSpace() {
        const std::optional<platform::VolumeSpace> start = space_.readNow();
        if (!start) return RunEnd::SpaceUnknown;
        allocationUnit_ = start->blockBytes > 0 ? start->blockBytes : 4096;
        if (plan_.sizePerFileMiB <= 0 || start->freeBytes <= reserveBytes_) {
            return RunEnd::Completed;
        }
        // As root the fill goes on into root's reserve, which the user's free space
        // leaves out: the limit counts every free block.
        const std::int64_t free = std::max(start->freeBytes, start->allFreeBytes);
        writeLimit_ = files_.runBytes() + 2 * free + plan_.sizePerFileMiB * fillBlockBytes;
        return std::nullopt;
    }

    std::optional<RunEnd> beginFile(std::int64_t index) {
        if (!fillsFreeSpace_ && index - firstIndex_ >= plan_.fileCount) return RunEnd::Completed;
        if (strict_ && observer_.takeStopRequest()) return RunEnd::Stopped;
        if (const std::optional<RunEnd> end = endAtReserve()) return end;
        if (fillsFreeSpace_ && files_.runBytes() >= writeLimit_) return RunEnd::SpaceNotShrinking;
        if (const std::optional<RunEnd> end = endAfterClose()) return end;
        return endAfter(files_.begin(index), 0);
    }

    std::optional<RunEnd> endAfterClose() {
        switch (files_.closeOpen(true)) {
            case FileStep::Stopped: return RunEnd::Stopped;
            case FileStep::Failed: return strict_ ? std::optional(RunEnd::Failed) : std::nullopt;
            default: return std::nullopt;
        }
    }

    // After the file's creation (block 0) or a block's write. The window passes every
    // failure over: the blocks of a file it could not create are counted on, written
    // nowhere.
    std::optional<RunEnd> endAfter(FileStep step, std::int64_t block) {
        if (step == FileStep::Done || !strict_) return std::nullopt;
        if (step == FileStep::Failed) return RunEnd::Failed;
        if (fillsFreeSpace_) return afterRefusal(block);
        files_.markRefused();
        return RunEnd::Short;
    }

    std::optional<RunEnd> writeBlocks(std::int64_t index, std::int64_t firstBlock,
                                      std::int64_t lastBlock) {
        for (std::int64_t block = firstBlock; block <= lastBlock; ++block) {
            // The first block's room was seen before the file was begun.
            if (block > 1 || continuing_) {
                if (const std::optional<RunEnd> end = endAtReserve()) return end;
            }
            if (continuing_ && fillsFreeSpace_ && files_.runBytes() >= writeLimit_) {
                return RunEnd::SpaceNotShrinking;
            }
            // A stop request cuts the wait short; the block's report then ends the run.
            pacer_.beforeWrite(fillBlockBytes, [this] { return observer_.stopRequested(); });
            files_.prepareBlock();
            if (files_.isOpen()) {
                if (const std::optional<RunEnd> end = endAfter(files_.writeBlock(), block)) return end;
            }
            if (fillsFreeSpace_) space_.wrote(fillBlockBytes);
            const WrittenBlock written{index, block, files_.fileBytes(), files_.runBytes()};
            if (observer_.blockWritten(written) == BlockVerdict::StopHere) return RunEnd::Stopped;
        }
        return std::nullopt;
    }

    // With a reserve: the run completes when no further block fits above it. At the
    // working reserve the fill goes on to the reserve below it (the full volume, or the
    // room a full wipe leaves its sweep), and the volume counts as full from here on.
    std::optional<RunEnd> endAtReserve() {
        if (!keepsReserve_) return std::nullopt;
        const std::optional<bool> room = space_.roomForBlock();
        if (!room) return RunEnd::SpaceUnknown;
        if (*room) return std::nullopt;
        if (!working_) return RunEnd::Completed;
        working_ = false;
        keepsReserve_ = reserveBytes_ > 0;
        space_.setReserve(reserveBytes_);
        fullSince_ = RunClock::now();
        return keepsReserve_ ? endAtReserve() : std::nullopt;
    }

    // The volume was full for block `block` of the open file, or (0) for the file itself.
    // Without a reserve the rest of the space is filled with smaller writes. The volume
    // full or at its reserve is the goal; a refusal with room left (a file size limit)
    // is not.
    RunEnd afterRefusal(std::int64_t block) {
        files_.markRefused();
        if (reserveBytes_ == 0 && files_.isOpen() && files_.writeTail(allocationUnit_) > 0) {
            // Smaller writes at a full volume: reported, but the run ends here anyway.
            observer_.blockWritten({files_.index(), block, files_.fileBytes(), files_.runBytes()});
        }
        if (files_.failure()) return RunEnd::Failed;
        const std::optional<platform::VolumeSpace> now = space_.readNow();
        if (!now) return RunEnd::SpaceUnknown;
        return now->freeBytes - reserveBytes_ < fillBlockBytes ? RunEnd::Completed
                                                                    : RunEnd::Short;
    }

    const RunPlan& plan_;
    RunObserver& observer_;
    RunFiles& files_;
    FreeSpaceWatch& space_;
    std::optional<RunClock::time_point>& fullSince_;
    const std::int64_t reserveBytes_;
    const bool strict_;
    const bool fillsFreeSpace_;
    bool working_;  // still above the working reserve
    bool keepsReserve_;
    std::int64_t allocationUnit_ = 4096;
    std::int64_t writeLimit_ = 0;
    const std::int64_t firstIndex_;
    const bool continuing_;  // the first blocks go to the file left open before
    WritePacer pacer_;
};

}  // namespace

RunEnd fillData(RunContext& run, const FillTarget& target,
                std::optional<RunClock::time_point>& fullSince) {
    return FillLoop(run, target, fullSince).run();
}
