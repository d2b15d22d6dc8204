// What a front end hears of a run, and how it asks a run to stop. One interface for
// both programs: the window's observer keeps the fill job's progress under jobLock, the
// command line's writes progress lines and JSON events. Called on the run's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/read_back.h"
#include "platform/system_error.h"
#include "platform/volume_accounting.h"

enum class RunPhase {
    Data,      // writing the fill files (each one read back after its close, with verify),
               // then, with releaseHeldBack, the space the volume holds back
    Metadata,  // sweepMetadata: files until the file system takes no more, then the top-up
    Remove,  // removing them (removeAtEnd)
    Trim,    // asking the volume to give its free space back (trimAtEnd)
};

// A block, or the smaller writes at a full volume that stand in for one, now in a file.
struct WrittenBlock {
    std::int64_t fileIndex = 0;    // from 0
    std::int64_t blockNumber = 0;  // within the file, from 1
    std::int64_t fileBytes = 0;    // what the file holds now
    std::int64_t runBytes = 0;     // what all files of the run hold now

    friend bool operator==(const WrittenBlock&, const WrittenBlock&) = default;
};

// What the front end answers to a block report.
enum class BlockVerdict {
    GoOn,
    // A stop request was waiting: the report consumed it, did not count the block as
    // progress, and the run ends here.
    StopHere,
};

// A file of the run, closed (and read back, with verify).
struct ClosedFile {
    std::int64_t index = 0;  // from 0
    std::wstring path;  // an unnamed file: its directory
    bool unnamed = false;
    // What it holds on the medium: all that was written, once flushed without error;
    // nothing is known to be there when the flush failed.
    std::int64_t bytes = 0;
    std::optional<platform::SystemError> flushError;
    ReadBackResult readBack;  // NotRead unless verify
};

// What the run was doing when the medium or the file system failed, or a file could
// not be removed.
enum class RunOperation {
    Create, Write, Flush, ReadBack, Remove,
    Restore,  // putting back the volume's setting of the space it holds back
};

struct RunFailure {
    RunOperation operation = RunOperation::Write;
    platform::SystemError error;
    std::wstring path;  // an unnamed file: its directory
};

enum class RunEnd {
    Completed,          // every file of the run was gone through; or the volume filled
    Stopped,            // a stop request ended it
    Short,              // the volume was full (Strict): a write or a file refused
    Failed,             // the medium or the file system failed (Strict): see failure
    NoBuffer,           // the block buffer could not be obtained; nothing was written
    SpaceUnknown,       // FreeSpace: the free space could not be read
    SpaceNotShrinking,  // FreeSpace: twice the free space found at the start was written
                        // and the volume still had room (a file system that compresses
                        // or deduplicates the fill)
};

// What ended the metadata sweep before the file system refused a file.
enum class MetadataLimit { None, Files, Time };

struct RunOutcome {
    RunEnd end = RunEnd::Completed;
    // Files created by the run and closed again, and the bytes they hold, counting
    // only what was flushed without error.
    std::int64_t filesClosed = 0;
    std::int64_t writtenBytes = 0;
    std::optional<RunFailure> failure;  // Failed: what failed, where, and why
    // verify: the files read back whole and found as written, and those that differed.
    std::int64_t filesSame = 0;
    std::int64_t filesDiffering = 0;
    // removeAtEnd: the files removed, the bytes they held, and those that could not
    // be removed, with the reason.
    std::int64_t filesRemoved = 0;
    std::int64_t removedBytes = 0;
    std::vector<RunFailure> notRemoved;
    // workingReserveBytes: when the fill went below the working reserve (its last
    // block's write began), and when the volume had that much free again: the removal's
    // end, or without removeAtEnd the end of the data phase. Unset when it never did.
    std::optional<std::chrono::steady_clock::time_point> fullSince;
    std::optional<std::chrono::steady_clock::time_point> fullUntil;
    // FreeSpace: how often the free space was read.
    std::int64_t freeSpaceReads = 0;
    // sweepMetadata: the files and directories the sweep created (all of them removed
    // again with removeAtEnd), and whether one of its limits ended it.
    std::int64_t metadataFiles = 0;
    MetadataLimit metadataLimit = MetadataLimit::None;
    // releaseHeldBack: the bytes written into the space the volume held back, released
    // for a moment; and when it could not be released, why (UTF-8).
    std::int64_t heldBackBytes = 0;
    std::string heldBackError;
    // A full wipe: the free space no write of the run reached, by the file system's own
    // count, read while the run held every block it could get; what was released and
    // written is not in it. Unset when it was never read (the run ended before).
    std::optional<std::vector<platform::UnreachedSpace>> unreached;
    // trimAtEnd: whether the volume gave its free space back, and when not, why.
    bool trimmed = false;
    std::string trimError;  // UTF-8
};

class RunObserver {
public:
    virtual ~RunObserver() = default;

    // --- what happens ---
    // A phase begins. Data begins once the block buffer has been obtained.
    virtual void phaseBegan(RunPhase phase) { (void)phase; }
    // The block report, after every block (and after the smaller writes at a full
    // volume, which cannot be stopped any more).
    virtual BlockVerdict blockWritten(const WrittenBlock& block) = 0;
    // While a closed file is read back: the bytes of it compared so far.
    virtual void readingBack(std::int64_t index, std::int64_t comparedBytes) {
        (void)index, (void)comparedBytes;
    }
    virtual void fileClosed(const ClosedFile& file) { (void)file; }
    // The metadata sweep's files so far, every few hundred files and at its end.
    virtual void sweptFiles(std::int64_t files) { (void)files; }
    // The run's very last act.
    virtual void runEnded(const RunOutcome& outcome) { (void)outcome; }

    // --- what the front end asks of the run ---
    // Consumes a waiting stop request; answers whether there was one. Asked before each
    // file (Strict), after a read back that a stop cut short, and when the run ends
    // otherwise than by a stop, so that a late request does not outlive the run.
    virtual bool takeStopRequest() = 0;
    // Whether a stop request is waiting, without consuming it (between read-back pieces).
    virtual bool stopRequested() = 0;
    // The directory of the next file: the plan's, unless the front end lets the user
    // choose another while the run goes (the window does, for the files begun after).
    virtual std::wstring directoryOfNextFile(const std::wstring& planned) { return planned; }
};
