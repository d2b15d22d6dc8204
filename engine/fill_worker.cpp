#include "engine/fill_worker.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/parse_number.h"
#include "engine/random_bytes.h"
#include "engine/timestamp.h"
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

// One run's walk through its files, with the file that is open and what it holds.
class FillRun {
public:
    FillRun(FillJob& job, const FillRunRules& rules, unsigned char* block)
        : job_(job), rules_(rules), block_(block) {}

    FillRunEnd writeFiles(std::int64_t sizePerFileMiB) {
        for (std::int64_t index = 0; index < job_.fileCount; ++index) {
            if (rules_.endAtRefusal && takeStopRequest(job_)) return FillRunEnd::Stopped;
            if (job_.fillType == FillType::AllZero) {
                std::memset(block_, 0x00, fillBlockSize);
            } else if (job_.fillType == FillType::AllOne) {
                std::memset(block_, 0xFF, fillBlockSize);
            }
            closeFile();
            path_ = fillFileName(job_, index);
            index_ = index;
            fileBytes_ = 0;
            // A file that cannot be created leaves nothing open: in the window its
            // blocks are still prepared and counted, but written nowhere.
            if (!file_.createOrEmpty(path_) && rules_.endAtRefusal) return FillRunEnd::Short;
            for (std::int64_t blockNumber = 1; blockNumber <= sizePerFileMiB; ++blockNumber) {
                if (job_.fillType == FillType::Random) fillRandomBytes(block_, fillBlockSize);
                if (file_.isOpen()) {
                    if (file_.write(block_, fillBlockSize)) {
                        fileBytes_ += static_cast<std::int64_t>(fillBlockSize);
                        runBytes_ += static_cast<std::int64_t>(fillBlockSize);
                    } else if (rules_.endAtRefusal) {
                        return FillRunEnd::Short;
                    }
                }
                if (reportBlock(job_, index, blockNumber)) return FillRunEnd::Stopped;
                if (rules_.observer) rules_.observer->blockWritten(index, fileBytes_, runBytes_);
            }
        }
        return FillRunEnd::Completed;
    }

    // Flushes and closes the open file and tells the observer. Under endAtRefusal a
    // file that the volume refused from its first block on holds nothing of the run
    // and is removed rather than left behind empty.
    void closeFile(bool refused = false) {
        if (!file_.isOpen()) return;
        file_.close();
        if (refused && fileBytes_ == 0 && platform::removeFile(path_)) return;
        ++filesClosed_;
        if (rules_.observer) rules_.observer->fileClosed(index_, path_, fileBytes_);
    }

    FillRunOutcome outcome(FillRunEnd end) const { return {end, filesClosed_, runBytes_}; }

private:
    FillJob& job_;
    const FillRunRules& rules_;
    unsigned char* block_;
    platform::FillFile file_;
    std::wstring path_;
    std::int64_t index_ = 0;
    std::int64_t fileBytes_ = 0;
    std::int64_t runBytes_ = 0;
    std::int64_t filesClosed_ = 0;
};

}  // namespace

FillRunOutcome runFillWorker(FillJob& job, const RunEndedSignal& signalRunEnded,
                             const FillRunRules& rules) {
    const BlockBuffer block = obtainBlockBuffer();
    FillRun run(job, rules, block.get());
    FillRunEnd end = FillRunEnd::NoBuffer;
    if (block) {
        const std::int64_t sizePerFileMiB = job.sizePerFileMiB;  // one copy for the whole run
        {
            const std::lock_guard hold(job.jobLock);
            job.runStarted = 1;
        }
        end = run.writeFiles(sizePerFileMiB);
    }
    if (end != FillRunEnd::Stopped) {
        // A request that came after the last block report is dropped here.
        const std::lock_guard hold(job.jobLock);
        job.stopRequested = 0;
    }
    run.closeFile(end == FillRunEnd::Short);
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
