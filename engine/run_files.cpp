#include "engine/run_files.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/block_write_guard.h"
#include "platform/clock.h"

namespace {

// How long a run that must not take over a file waits for a free name: by then the
// clock's second, and with it the name, has moved on.
constexpr int nameAttempts = 30;
constexpr auto nameWait = std::chrono::milliseconds(100);

}  // namespace

RunFiles::RunFiles(const RunPlan& plan, RunObserver& observer, unsigned char* block)
    // A seed of its own for every run: random fill differs from run to run, and each
    // file's stream can be made again for reading it back.
    : plan_(plan), observer_(observer), block_(block), runSeed_(platform::threadRandomSeed()) {}

bool RunFiles::begin(std::int64_t index) {
    index_ = index;
    fileBytes_ = 0;
    refused_ = false;
    pattern_.emplace(plan_.fillType, fileStreamSeed(runSeed_, index));
    // For "ALL ZERO" and "ALL ONE" the block is set once per file.
    if (pattern_->isConstant()) pattern_->fill(block_, fillBlockSize);
    return create();
}

bool RunFiles::create() {
    path_ = fillFilePath(observer_.directoryOfNextFile(plan_.directory), index_);
    if (!plan_.removeAtEnd) return file_.createOrEmpty(path_);
    // The run removes what it creates, so it must not take over a file of an earlier
    // run that has the same name (same index, same second).
    for (int attempt = 0;; ++attempt) {
        if (file_.createNew(path_)) return true;
        if (attempt == nameAttempts || !platform::findEntry(path_)) return false;
        std::this_thread::sleep_for(nameWait);
        path_ = fillFilePath(observer_.directoryOfNextFile(plan_.directory), index_);
    }
}

void RunFiles::prepareBlock() {
    if (!pattern_->isConstant()) pattern_->fill(block_, fillBlockSize);
}

// One write to the open file. The end of the process waits for it, so that it is never
// cut; the write-behind follows outside that wait.
bool RunFiles::writeGuarded(const unsigned char* data, std::size_t size) {
    bool taken = false;
    {
        const BlockWriteGuard writing;
        taken = static_cast<bool>(file_.write(data, size));
    }
    file_.paceWriteback();
    if (taken) {
        fileBytes_ += static_cast<std::int64_t>(size);
        runBytes_ += static_cast<std::int64_t>(size);
    }
    return taken;
}

bool RunFiles::writeBlock() { return writeGuarded(block_, fillBlockSize); }

std::int64_t RunFiles::writeTail(std::int64_t allocationUnit) {
    std::int64_t offset = 0;
    for (std::int64_t piece = fillBlockBytes / 2;; piece /= 2) {
        piece = std::max(piece, allocationUnit);
        if (piece >= fillBlockBytes) break;
        while (offset + piece <= fillBlockBytes &&
               writeGuarded(block_ + offset, static_cast<std::size_t>(piece))) {
            offset += piece;
        }
        if (piece == allocationUnit) break;
    }
    return offset;
}

bool RunFiles::closeOpen(bool readBack) {
    if (!file_.isOpen()) return false;
    file_.close();
    const bool refused = refused_;
    refused_ = false;
    if (refused && fileBytes_ == 0 && platform::removeFile(path_)) return false;
    ++filesClosed_;
    if (plan_.removeAtEnd) created_.push_back({path_, fileBytes_});
    ClosedFile closed{index_, path_, fileBytes_, {}};
    bool stopped = false;
    if (plan_.verify && readBack) {
        closed.readBack = compareWithMedium();
        switch (closed.readBack.verdict) {
            case ReadBackVerdict::Same: ++filesSame_; break;
            case ReadBackVerdict::Differs: ++filesDiffering_; break;
            case ReadBackVerdict::Stopped:
                observer_.takeStopRequest();  // the request is answered here
                stopped = true;
                break;
            case ReadBackVerdict::NotRead: break;
        }
    }
    observer_.fileClosed(closed);
    return stopped;
}

ReadBackResult RunFiles::compareWithMedium() {
    const std::int64_t index = index_;
    RunObserver& observer = observer_;
    return readBackAndCompare(
        path_, fileBytes_, PatternSource(plan_.fillType, fileStreamSeed(runSeed_, index_)),
        [&observer] { return observer.stopRequested(); },
        [&observer, index](std::int64_t compared) { observer.readingBack(index, compared); });
}

void RunFiles::countInto(RunOutcome& outcome) const {
    outcome.filesClosed = filesClosed_;
    outcome.writtenBytes = runBytes_;
    outcome.filesSame = filesSame_;
    outcome.filesDiffering = filesDiffering_;
}
