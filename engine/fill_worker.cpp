#include "engine/fill_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/block_write_guard.h"
#include "engine/parse_number.h"
#include "engine/random_bytes.h"
#include "engine/read_back.h"
#include "engine/timestamp.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// Aligned to a page, so that the platform can hand the block to the device directly.
constexpr std::align_val_t blockAlignment{4096};

struct AlignedRelease {
    void operator()(unsigned char* bytes) const { ::operator delete(bytes, blockAlignment); }
};
using BlockBuffer = std::unique_ptr<unsigned char, AlignedRelease>;

BlockBuffer obtainBlockBuffer() {
    BlockBuffer buffer(static_cast<unsigned char*>(
        ::operator new(fillBlockSize, blockAlignment, std::nothrow)));
    if (buffer) std::memset(buffer.get(), 0, fillBlockSize);
    return buffer;
}

std::wstring fillFileName(FillJob& job, std::int64_t index) {
    return readOutputDirectory(job) + L"zero" + decimalText(index) + L"." +
           decimalText(localTimestamp());
}

// Block report: true when a stop request ends the run here (and is consumed).
bool reportBlock(FillJob& job, std::int64_t index, std::int64_t block) {
    const std::lock_guard hold(job.jobLock);
    if (job.stopRequested != 0) {
        job.stopRequested = 0;
        return true;
    }
    job.filledMiB = static_cast<std::int32_t>(block);
    job.currentFile = static_cast<std::int32_t>(index + 1);
    return false;
}

// Consumes a stop request outside a block report (the command line's check before a file).
bool takeStopRequest(FillJob& job) {
    const std::lock_guard hold(job.jobLock);
    const bool requested = job.stopRequested != 0;
    job.stopRequested = 0;
    return requested;
}

constexpr auto blockBytes = static_cast<std::int64_t>(fillBlockSize);

// Far from the reserve the free space is read every 64 MiB written; within 64 MiB of
// it, before every block. The run spends its time writing, and another program's
// writes near the end are seen before the next block.
constexpr std::int64_t freeSpaceReadInterval = 64 * blockBytes;

// The free space above the reserve, as a run that fills it follows it.
class FreeSpaceWatch {
public:
    FreeSpaceWatch(FreeSpaceReader reader, std::int64_t reserveBytes)
        : reader_(std::move(reader)), reserve_(reserveBytes) {}

    std::optional<platform::VolumeSpace> readNow() {
        ++reads_;
        const std::optional<platform::VolumeSpace> space = reader_();
        if (space) {
            aboveReserveAtRead_ = space->freeBytes - reserve_;
            sinceRead_ = 0;
        }
        return space;
    }

    // Whether one more block fits above the reserve, from a reading when one is due;
    // nullopt when the space cannot be read. A no always comes from a fresh reading.
    std::optional<bool> roomForBlock() {
        const std::int64_t estimate = aboveReserveAtRead_ - sinceRead_;
        if (sinceRead_ > 0 && (sinceRead_ >= freeSpaceReadInterval ||
                               estimate < freeSpaceReadInterval + blockBytes)) {
            if (!readNow()) return std::nullopt;
        }
        return aboveReserveAtRead_ - sinceRead_ >= blockBytes;
    }

    void wrote(std::int64_t bytes) { sinceRead_ += bytes; }
    std::int64_t reads() const { return reads_; }

private:
    FreeSpaceReader reader_;
    std::int64_t reserve_;
    std::int64_t aboveReserveAtRead_ = 0;
    std::int64_t sinceRead_ = 0;
    std::int64_t reads_ = 0;
};

FreeSpaceReader freeSpaceReaderOf(FillJob& job, const FillRunRules& rules) {
    if (rules.readFreeSpace) return rules.readFreeSpace;
    return [directory = readOutputDirectory(job)] { return platform::volumeSpace(directory); };
}

// A file of the run, kept for removal at its end.
struct CreatedFile {
    std::wstring path;
    std::int64_t bytes = 0;
};

// One run's walk through its files, with the file that is open and what it holds.
class FillRun {
public:
    FillRun(FillJob& job, const FillRunRules& rules, unsigned char* block)
        : job_(job),
          rules_(rules),
          block_(block),
          space_(rules.fillFreeSpace ? freeSpaceReaderOf(job, rules) : FreeSpaceReader{},
                 rules.reserveBytes),
          runSeed_(rules.verify ? platform::threadRandomSeed() : 0) {}

    // The window's run, and the command line's run of fileCount files.
    FillRunEnd writeFiles(std::int64_t sizePerFileMiB) {
        for (std::int64_t index = 0; index < job_.fileCount; ++index) {
            if (rules_.endAtRefusal && takeStopRequest(job_)) return FillRunEnd::Stopped;
            setPattern();
            if (closeFile()) return FillRunEnd::Stopped;
            // A file that cannot be created leaves nothing open: in the window its
            // blocks are still prepared and counted, but written nowhere.
            if (!createFile(index) && rules_.endAtRefusal) return FillRunEnd::Short;
            for (std::int64_t blockNumber = 1; blockNumber <= sizePerFileMiB; ++blockNumber) {
                prepareBlock();
                if (file_.isOpen() && !writeBlock() && rules_.endAtRefusal) {
                    refused_ = true;
                    return FillRunEnd::Short;
                }
                if (reportBlock(job_, index, blockNumber)) return FillRunEnd::Stopped;
                if (rules_.observer) rules_.observer->blockWritten(index, fileBytes_, runBytes_);
            }
        }
        return FillRunEnd::Completed;
    }

    // The run that fills the free space of the volume (FillRunRules::fillFreeSpace).
    FillRunEnd fillFreeSpace(std::int64_t sizePerFileMiB) {
        const std::optional<platform::VolumeSpace> start = space_.readNow();
        if (!start) return FillRunEnd::SpaceUnknown;
        allocationUnit_ = start->blockBytes > 0 ? start->blockBytes : 4096;
        const bool keepReserve = rules_.reserveBytes > 0;
        if (sizePerFileMiB <= 0 || start->freeBytes <= rules_.reserveBytes) {
            return FillRunEnd::Completed;
        }
        // Where the free space does not shrink as the files grow, the run would never
        // end: it ends once it has written twice what it found free.
        const std::int64_t writeLimit = 2 * start->freeBytes + sizePerFileMiB * blockBytes;
        for (std::int64_t index = 0;; ++index) {
            if (takeStopRequest(job_)) return FillRunEnd::Stopped;
            if (keepReserve) {
                const std::optional<bool> room = space_.roomForBlock();
                if (!room) return FillRunEnd::SpaceUnknown;
                if (!*room) return FillRunEnd::Completed;
            }
            if (runBytes_ >= writeLimit) return FillRunEnd::SpaceNotShrinking;
            setPattern();
            if (closeFile()) return FillRunEnd::Stopped;
            if (!createFile(index)) return afterRefusal();
            for (std::int64_t blockNumber = 1; blockNumber <= sizePerFileMiB; ++blockNumber) {
                if (keepReserve && blockNumber > 1) {  // the first block's room was seen above
                    const std::optional<bool> room = space_.roomForBlock();
                    if (!room) return FillRunEnd::SpaceUnknown;
                    if (!*room) return FillRunEnd::Completed;
                }
                prepareBlock();
                if (!writeBlock()) return afterRefusal();
                space_.wrote(blockBytes);
                if (reportBlock(job_, index, blockNumber)) return FillRunEnd::Stopped;
                if (rules_.observer) rules_.observer->blockWritten(index, fileBytes_, runBytes_);
            }
        }
    }

    // Flushes and closes the open file, reads it back (verify, unless `readBack` is
    // false) and tells the observer. Under endAtRefusal a file that the volume refused
    // from its first block on holds nothing of the run and is removed rather than left
    // behind empty. Answers whether a stop request ended the reading back.
    bool closeFile(bool readBack = true) {
        if (!file_.isOpen()) return false;
        static_cast<void>(file_.close());
        const bool refused = refused_;
        refused_ = false;
        if (refused && fileBytes_ == 0 && platform::removeFile(path_)) return false;
        ++filesClosed_;
        if (rules_.removeAtEnd) created_.push_back({path_, fileBytes_});
        ClosedFillFile closed{index_, path_, fileBytes_, {}};
        bool stopped = false;
        if (rules_.verify && readBack) {
            closed.readBack = compareWithMedium();
            switch (closed.readBack.verdict) {
                case ReadBackVerdict::Same: ++filesSame_; break;
                case ReadBackVerdict::Differs: ++filesDiffering_; break;
                case ReadBackVerdict::Stopped:
                    takeStopRequest(job_);  // the request is answered here
                    stopped = true;
                    break;
                case ReadBackVerdict::NotRead: break;
            }
        }
        if (rules_.observer) rules_.observer->fileClosed(closed);
        return stopped;
    }

    // Removes the files this run created (removeAtEnd).
    void removeCreatedFiles() {
        for (const CreatedFile& file : created_) {
            if (platform::removeFile(file.path)) {
                ++filesRemoved_;
                removedBytes_ += file.bytes;
            } else {
                notRemoved_.push_back(file.path);
            }
        }
        created_.clear();
    }

    FillRunOutcome outcome(FillRunEnd end) const {
        FillRunOutcome outcome;
        outcome.end = end;
        outcome.filesClosed = filesClosed_;
        outcome.writtenBytes = runBytes_;
        outcome.filesSame = filesSame_;
        outcome.filesDiffering = filesDiffering_;
        outcome.filesRemoved = filesRemoved_;
        outcome.removedBytes = removedBytes_;
        outcome.notRemoved = notRemoved_;
        outcome.freeSpaceReads = space_.reads();
        return outcome;
    }

private:
    // For "ALL ZERO" and "ALL ONE" the block is set once per file.
    void setPattern() {
        if (job_.fillType == FillType::AllZero) {
            std::memset(block_, 0x00, fillBlockSize);
        } else if (job_.fillType == FillType::AllOne) {
            std::memset(block_, 0xFF, fillBlockSize);
        }
    }

    // For "RANDOM", new bytes for every block: from the thread's generator, or under
    // verify from the file's own stream.
    void prepareBlock() {
        if (job_.fillType != FillType::Random) return;
        if (fileStream_) {
            fileStream_->fill(chosenRandomBytesCode(), block_, fillBlockSize);
        } else {
            fillRandomBytes(block_, fillBlockSize);
        }
    }

    // Forms the name of file `index` and creates the file.
    bool createFile(std::int64_t index) {
        path_ = fillFileName(job_, index);
        index_ = index;
        fileBytes_ = 0;
        if (rules_.verify && job_.fillType == FillType::Random) {
            fileStream_.emplace(fileStreamSeed(runSeed_, index));
        }
        if (!rules_.removeAtEnd) return static_cast<bool>(file_.createOrEmpty(path_));
        // The run removes what it creates, so it must not take over a file of an earlier
        // run that has the same name (same index, same second).
        for (int attempt = 0;; ++attempt) {
            if (file_.createNew(path_)) return true;
            if (attempt == nameAttempts || !platform::findEntry(path_)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            path_ = fillFileName(job_, index);
        }
    }
    static constexpr int nameAttempts = 30;  // 3 s: the clock's second has moved on by then

    // One write to the open file. The end of the process waits for it, so that it is
    // never cut; the write-behind follows outside that wait.
    bool writeGuarded(const unsigned char* data, std::size_t size) {
        bool taken = false;
        {
            const BlockWriteGuard writing;
            taken = static_cast<bool>(file_.write(data, size));
        }
        file_.paceWriteback();
        return taken;
    }

    // One whole block after those in the file; answers whether the volume took it.
    bool writeBlock() {
        if (!writeGuarded(block_, fillBlockSize)) return false;
        fileBytes_ += blockBytes;
        runBytes_ += blockBytes;
        return true;
    }

    // A fillFreeSpace run after the volume refused a block or a file: without a
    // reserve the rest of the space is filled with smaller writes. The volume full or
    // at its reserve is the goal; a refusal with room left (a file size limit) is not.
    FillRunEnd afterRefusal() {
        refused_ = file_.isOpen();
        if (rules_.reserveBytes == 0 && file_.isOpen()) writeTail();
        const std::optional<platform::VolumeSpace> now = space_.readNow();
        if (!now) return FillRunEnd::SpaceUnknown;
        return now->freeBytes - rules_.reserveBytes < blockBytes ? FillRunEnd::Completed
                                                                 : FillRunEnd::Short;
    }

    // Fills what is left below one block with the front of the refused block: pieces of
    // half a block, then a quarter, and so on down to the allocation unit, each size as
    // often as the volume takes it. The file's bytes stay those of its stream.
    void writeTail() {
        std::int64_t offset = 0;
        for (std::int64_t piece = blockBytes / 2;; piece /= 2) {
            piece = std::max(piece, allocationUnit_);
            if (piece >= blockBytes) break;
            while (offset + piece <= blockBytes &&
                   writeGuarded(block_ + offset, static_cast<std::size_t>(piece))) {
                offset += piece;
                fileBytes_ += piece;
                runBytes_ += piece;
            }
            if (piece == allocationUnit_) break;
        }
        if (offset > 0 && rules_.observer) {
            rules_.observer->blockWritten(index_, fileBytes_, runBytes_);
        }
    }

    ReadBackResult compareWithMedium() {
        const FillContents contents{job_.fillType, fileStreamSeed(runSeed_, index_)};
        const std::int64_t index = index_;
        FillRunObserver* const observer = rules_.observer;
        return readBackAndCompare(
            path_, fileBytes_, contents,
            [this] {
                const std::lock_guard hold(job_.jobLock);
                return job_.stopRequested != 0;
            },
            [observer, index](std::int64_t compared) {
                if (observer) observer->readingBack(index, compared);
            });
    }

    FillJob& job_;
    const FillRunRules& rules_;
    unsigned char* block_;
    platform::FillFile file_;
    std::wstring path_;
    std::int64_t index_ = 0;
    std::int64_t fileBytes_ = 0;
    std::int64_t runBytes_ = 0;
    std::int64_t filesClosed_ = 0;
    bool refused_ = false;  // the open file's last write was refused (endAtRefusal)

    FreeSpaceWatch space_;
    std::int64_t allocationUnit_ = 4096;

    const std::uint64_t runSeed_;
    std::optional<RandomBytesGenerator> fileStream_;
    std::int64_t filesSame_ = 0;
    std::int64_t filesDiffering_ = 0;

    std::vector<CreatedFile> created_;
    std::int64_t filesRemoved_ = 0;
    std::int64_t removedBytes_ = 0;
    std::vector<std::wstring> notRemoved_;
};

}  // namespace

VolumeFillPlan planVolumeFill(std::int64_t freeBytes, std::int64_t reserveBytes,
                              std::int64_t sizePerFileMiB) {
    if (sizePerFileMiB <= 0 || freeBytes <= reserveBytes) return {};
    std::int64_t bytes = freeBytes - reserveBytes;
    if (reserveBytes > 0) bytes -= bytes % blockBytes;  // whole blocks above a reserve
    const std::int64_t fileBytes = sizePerFileMiB * blockBytes;
    return {(bytes + fileBytes - 1) / fileBytes, bytes};
}

FillRunOutcome runFillWorker(FillJob& job, const RunEndedSignal& signalRunEnded,
                             const FillRunRules& givenRules) {
    FillRunRules rules = givenRules;
    if (rules.fillFreeSpace) rules.endAtRefusal = true;
    const BlockBuffer block = obtainBlockBuffer();
    FillRun run(job, rules, block.get());
    FillRunEnd end = FillRunEnd::NoBuffer;
    if (block) {
        const std::int64_t sizePerFileMiB = job.sizePerFileMiB;  // one copy for the whole run
        {
            const std::lock_guard hold(job.jobLock);
            job.runStarted = 1;
        }
        end = rules.fillFreeSpace ? run.fillFreeSpace(sizePerFileMiB)
                                  : run.writeFiles(sizePerFileMiB);
    }
    if (end != FillRunEnd::Stopped) {
        // A request that came after the last block report is dropped here.
        const std::lock_guard hold(job.jobLock);
        job.stopRequested = 0;
    }
    // After a stop the last file is closed but not read back: a stop must not wait
    // for a whole file's reading.
    if (run.closeFile(end != FillRunEnd::Stopped)) end = FillRunEnd::Stopped;
    if (rules.removeAtEnd) run.removeCreatedFiles();
    const FillRunOutcome outcome = run.outcome(end);
    if (signalRunEnded) signalRunEnded();
    return outcome;
}

bool startFillWorker(FillJob& job, RunEndedSignal signalRunEnded) {
    try {
        std::thread worker(
            [&job, signal = std::move(signalRunEnded)] { runFillWorker(job, signal); });
        worker.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
