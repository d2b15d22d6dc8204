// The fill worker: writes the fill files of one run, one 1 MiB block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/fill_job.h"
#include "engine/read_back.h"
#include "platform/files.h"

inline constexpr std::size_t fillBlockSize = 1048576;

// Called as the worker's very last act, with no lock held: sets the start button
// back to "GO" (carried out on the window thread).
using RunEndedSignal = std::function<void()>;

// A file of the run, flushed and closed (and, with FillRunRules::verify, read back).
struct ClosedFillFile {
    std::int64_t index = 0;  // from 0
    std::wstring path;
    std::int64_t bytes = 0;  // what it holds
    ReadBackResult readBack;  // NotRead unless verify
};

// What a front end other than the window follows of a run. Called on the worker's
// thread, never with jobLock held.
class FillRunObserver {
public:
    virtual ~FillRunObserver() = default;
    // After every block of a file: the file's index (from 0), the bytes now in that
    // file and in all files of the run. (After the smaller writes at a full volume, too.)
    virtual void blockWritten(std::int64_t index, std::int64_t fileBytes, std::int64_t runBytes) {
        (void)index, (void)fileBytes, (void)runBytes;
    }
    // While a closed file is read back: the bytes of it compared so far.
    virtual void readingBack(std::int64_t index, std::int64_t comparedBytes) {
        (void)index, (void)comparedBytes;
    }
    // When a file of the run has been flushed and closed (and read back).
    virtual void fileClosed(const ClosedFillFile& file) { (void)file; }
};

// How the run reads the free space of its volume.
using FreeSpaceReader = std::function<std::optional<platform::VolumeSpace>()>;

// How a run treats what the window passes over. The window's run uses the defaults.
struct FillRunRules {
    // A write that the volume refuses (full, file size limit) or a file that cannot
    // be created ends the run as short; no further file is created, and a file that
    // the refusal left empty is removed. A stop request is also seen before each file.
    bool endAtRefusal = false;
    FillRunObserver* observer = nullptr;

    // Fill the free space of the volume instead of writing fileCount files: files of
    // sizePerFileMiB, as many as the free space above reserveBytes takes, the last one
    // shorter. With a reserve, whole blocks, and the free space is read as the run goes
    // so that it ends at least reserveBytes and less than reserveBytes + one block.
    // Without one, blocks until the volume refuses one, then smaller writes (halving,
    // down to the file system's allocation unit), so that less than one unit stays
    // free. A volume full or at its reserve is the goal: the run completes. Implies
    // endAtRefusal.
    bool fillFreeSpace = false;
    std::int64_t reserveBytes = 0;
    // Reads the free space; when empty, platform::volumeSpace of the output directory.
    FreeSpaceReader readFreeSpace;

    // Each file, once flushed and closed, is read back from the medium and compared
    // with what was written. Random fill then comes from a stream per file, from a
    // seed that the run draws afresh, so that it can be made again for the comparison.
    bool verify = false;

    // When the run ends, however it ends, the files it created (and only those) are
    // removed, after they were flushed and read back. Such a run never takes over an
    // existing file: when a fill file's name is taken, it waits for the clock's next
    // second and forms the name again.
    bool removeAtEnd = false;
};

enum class FillRunEnd {
    Completed,          // every file of the run was gone through; or the volume filled
    Stopped,            // a stop request ended it
    Short,              // a refusal ended it (endAtRefusal)
    NoBuffer,           // the block buffer could not be obtained; nothing was written
    SpaceUnknown,       // fillFreeSpace: the free space could not be read
    SpaceNotShrinking,  // fillFreeSpace: twice the free space found at the start was
                        // written and the volume still had room (a file system that
                        // compresses or deduplicates the fill)
};

struct FillRunOutcome {
    FillRunEnd end = FillRunEnd::Completed;
    std::int64_t filesClosed = 0;   // files created by the run and closed again
    std::int64_t writtenBytes = 0;  // bytes in the run's files when it ended
    // verify: the files read back whole and found as written, and those that differed.
    std::int64_t filesSame = 0;
    std::int64_t filesDiffering = 0;
    // removeAtEnd: the files removed, the bytes they held, and the paths that could
    // not be removed.
    std::int64_t filesRemoved = 0;
    std::int64_t removedBytes = 0;
    std::vector<std::wstring> notRemoved;
    // fillFreeSpace: how often the free space was read.
    std::int64_t freeSpaceReads = 0;
};

// The plan of a fillFreeSpace run, as the start of it sees the volume.
struct VolumeFillPlan {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// `freeBytes` less `reserveBytes` in files of `sizePerFileMiB`, the last one shorter:
// with a reserve in whole blocks, without one every free byte. Nothing when the free
// space is at or below the reserve.
VolumeFillPlan planVolumeFill(std::int64_t freeBytes, std::int64_t reserveBytes,
                              std::int64_t sizePerFileMiB);

// The run itself, on the calling thread: reads the settings of `job`, writes the
// files, reports after every block, and ends with signalRunEnded().
FillRunOutcome runFillWorker(FillJob& job, const RunEndedSignal& signalRunEnded,
                             const FillRunRules& rules = {});

// Starts runFillWorker on a new, detached thread; nothing waits for it.
// Answers whether the thread was started.
bool startFillWorker(FillJob& job, RunEndedSignal signalRunEnded);
