#include "engine/run_files.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/block_write_guard.h"
#include "platform/clock.h"

namespace {

// How long a run that must not take over a file waits for a free name: by then the
// clock's second, and with it the name, has moved on.
constexpr int nameAttempts = 30;
constexpr auto nameWait = std::chrono::milliseconds(100);

// The directory of a file's path, with its closing separator.
std::wstring directoryOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(platform::pathSeparator());
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

}  // namespace

RunFiles::RunFiles(const RunPlan& plan, RunObserver& observer, unsigned char* block,
                   RunFootprint& footprint)
    // A seed of its own for every run: random fill differs from run to run, and each
    // file's stream can be made again for reading it back.
    : plan_(plan),
      observer_(observer),
      block_(block),
      footprint_(footprint),
      runSeed_(platform::threadRandomSeed()),
      unnamed_(plan.unnamedFiles && plan.removeAtEnd) {}

FileStep RunFiles::begin(std::int64_t index) {
    index_ = index;
    begun_ = true;
    fileBytes_ = 0;
    refused_ = false;
    pattern_.emplace(plan_.fillType, fileStreamSeed(runSeed_, index));
    // For "ALL ZERO" and "ALL ONE" the block is set once per file.
    if (pattern_->isConstant()) pattern_->fill(block_, fillBlockSize);
    return stepAfter(create(), RunOperation::Create);
}

platform::Result RunFiles::create() {
    platform::Result created = createFile();
    // Where the file system cannot store it uncompressed, it is written as it stores it:
    // a compressing volume then takes more of the fill, and the run says when it stops
    // shrinking (SpaceNotShrinking).
    if (created && plan_.uncompressedFiles) static_cast<void>(file_.storeUncompressed());
    return created;
}

platform::Result RunFiles::createFile() {
    path_ = fillFilePath(observer_.directoryOfNextFile(plan_.directory), index_);
    if (plan_.strictness == RunStrictness::Lenient) return file_.createOrEmpty(path_);
    if (unnamed_ && plan_.unnamedFilesAtMost >= 0 && unnamedKept_ >= plan_.unnamedFilesAtMost) {
        unnamed_ = false;
    }
    if (unnamed_) {
        platform::Result created = file_.createUnnamed(path_);
        if (created || !platform::outOfFileHandles(created.error())) {
            // The file has no name: its directory stands for it in what is told.
            if (created) path_ = directoryOf(path_);
            return created;
        }
        // Every file kept open takes a handle: the rest of the run names its files.
        unnamed_ = false;
    }
    // Never an existing file: it may be an earlier run's, which a removal must not
    // take, or a link planted at the name, whose target must not be overwritten. One
    // the run removes at its end is noted first, so that it goes however the run ends.
    for (int attempt = 0;; ++attempt) {
        note_ = plan_.removeAtEnd ? footprint_.note(path_) : -1;
        platform::Result created = file_.createNew(path_);
        if (!created) footprint_.undone(std::exchange(note_, -1));
        if (created || attempt == nameAttempts || !platform::namesExistingEntry(created.error())) {
            return created;
        }
        std::this_thread::sleep_for(nameWait);
        path_ = fillFilePath(observer_.directoryOfNextFile(plan_.directory), index_);
    }
}

FileStep RunFiles::stepAfter(const platform::Result& result, RunOperation operation) {
    if (result) return FileStep::Done;
    if (platform::failureKindOf(result.error()) == platform::FailureKind::VolumeFull) {
        return FileStep::VolumeFull;
    }
    noteFailure(operation, result.error());
    return FileStep::Failed;
}

void RunFiles::noteFailure(RunOperation operation, platform::SystemError error) {
    if (!failure_) failure_ = RunFailure{operation, error, path_};
}

void RunFiles::prepareBlock() {
    if (!pattern_->isConstant()) pattern_->fill(block_, fillBlockSize);
}

// One write to the open file. The end of the process waits for it, so that it is never
// cut; the write-behind follows outside that wait. The file layer alone keeps the
// file's size: what a refused write left in the file is its to tell.
platform::Result RunFiles::writeGuarded(const unsigned char* data, std::size_t size) {
    platform::Result taken;
    {
        const BlockWriteGuard writing;
        taken = file_.write(data, size);
    }
    file_.paceWriteback();
    const std::int64_t holds = file_.bytesWritten();
    runBytes_ += holds - fileBytes_;
    fileBytes_ = holds;
    return taken;
}

FileStep RunFiles::writeBlock() {
    return stepAfter(writeGuarded(block_, fillBlockSize), RunOperation::Write);
}

std::int64_t RunFiles::writeTail(std::int64_t allocationUnit) {
    const std::int64_t start = fileBytes_;
    for (std::int64_t piece = fillBlockBytes / 2;; piece /= 2) {
        piece = std::max(piece, allocationUnit);
        if (piece >= fillBlockBytes) break;
        FileStep step = FileStep::Done;
        while (step == FileStep::Done && fileBytes_ - start + piece <= fillBlockBytes) {
            step = stepAfter(writeGuarded(block_ + (fileBytes_ - start), static_cast<std::size_t>(piece)),
                             RunOperation::Write);
        }
        if (step == FileStep::Failed || piece == allocationUnit) break;
    }
    return fileBytes_ - start;
}

FileStep RunFiles::closeOpen(bool readBack) {
    if (!file_.isOpen()) return FileStep::Done;
    const bool unnamed = file_.isUnnamed();
    platform::KeptFile kept;
    const platform::Result flushed = unnamed ? file_.closeKeeping(kept) : file_.close();
    if (std::exchange(refused_, false) && fileBytes_ == 0) {
        // An unnamed file goes with its handle.
        if (unnamed) return FileStep::Done;
        if (platform::removeFile(path_)) {
            footprint_.undone(std::exchange(note_, -1));
            return FileStep::Done;
        }
    }
    ClosedFile closed{index_, path_, unnamed, fileBytes_, std::nullopt, {}};
    FileStep step = FileStep::Done;
    if (!flushed) {
        // Nothing of the file is known to be on the medium: it counts as nothing.
        runBytes_ -= fileBytes_;
        closed.bytes = 0;
        closed.flushError = flushed.error();
        noteFailure(RunOperation::Flush, flushed.error());
        step = FileStep::Failed;
    } else {
        ++filesClosed_;
        if (plan_.verify && readBack) step = this->readBack(closed, kept);
    }
    // Kept for the remove phase: until then the file, unnamed or not, fills the volume.
    if (kept.isOpen()) ++unnamedKept_;
    if (plan_.removeAtEnd) {
        created_.push_back({path_, fileBytes_, std::move(kept), std::exchange(note_, -1), index_});
    }
    observer_.fileClosed(closed);
    return step;
}

FileStep RunFiles::readBack(ClosedFile& closed, const platform::KeptFile& kept) {
    RunObserver& observer = observer_;
    const std::int64_t index = index_;
    const std::wstring& path = path_;
    closed.readBack = readBackAndCompare(
        [&](platform::ReadBackFile& file) {
            return kept.isOpen() ? file.openSameFile(kept) : file.open(path);
        },
        fileBytes_, PatternSource(plan_.fillType, fileStreamSeed(runSeed_, index_)),
        [&observer] { return observer.stopRequested(); },
        [&observer, index](std::int64_t compared) { observer.readingBack(index, compared); });
    switch (closed.readBack.verdict) {
        case ReadBackVerdict::Same: ++filesSame_; break;
        case ReadBackVerdict::Differs: ++filesDiffering_; break;
        case ReadBackVerdict::ReadFailed:
            noteFailure(RunOperation::ReadBack, closed.readBack.readError);
            return FileStep::Failed;
        case ReadBackVerdict::Stopped:
            observer_.takeStopRequest();  // the request is answered here
            return FileStep::Stopped;
        case ReadBackVerdict::NotRead: break;
    }
    return FileStep::Done;
}

RunEnd RunFiles::closeLast(RunEnd end) {
    // A stop request that came after the last block report waits for the run to see
    // it between its phases.
    // After a stop the last file is closed but not read back: a stop must not wait for
    // a whole file's reading; after a failure it is not read back either.
    const FileStep lastClose = closeOpen(end != RunEnd::Stopped && end != RunEnd::Failed);
    if (lastClose == FileStep::Stopped) return RunEnd::Stopped;
    // A failure of the medium says more about the run than how it was ending.
    if (lastClose == FileStep::Failed && endsAtFirstFailure(plan_)) return RunEnd::Failed;
    return end;
}

void RunFiles::removeAll(RemoveOutcome& outcome, const std::function<void()>& removedOne) {
    std::vector<CreatedFile> left;
    for (CreatedFile& file : created_) {
        // An unnamed file goes with its last handle: closing it is its removal.
        platform::Result removed;
        if (file.kept.isOpen()) {
            file.kept.close();
        } else {
            removed = platform::removeFile(file.path);
        }
        if (removed) {
            ++outcome.filesRemoved;
            outcome.removedBytes += file.bytes;
            footprint_.undone(file.note);
        } else {
            outcome.notRemoved.push_back({RunOperation::Remove, removed.error(), file.path});
            left.push_back(std::move(file));
        }
        removedOne();
    }
    created_ = std::move(left);
}

void RunFiles::countInto(RunOutcome& outcome) const {
    outcome.filesClosed = filesClosed_;
    outcome.writtenBytes = runBytes_;
    outcome.filesSame = filesSame_;
    outcome.filesDiffering = filesDiffering_;
}
