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
#include "engine/run_outcome.h"
#include "platform/system_error.h"

enum class RunPhase {
    Data,      // writing the fill files (each one read back after its close, with verify)
    Metadata,  // sweepMetadata: files until the file system takes no more, then the top-up
    HeldBack,  // a full wipe: what no write reached, and the space the volume holds back
    Journal,   // a full wipe with removeAtEnd: the journal written out before the removal
    Remove,    // removing the run's files (removeAtEnd), and the sweep's
    Trim,      // asking the volume to give its free space back (trimAtEnd)
    Audit,     // reading every free block from the device and comparing it (audit)
};

// The phase's word in the events: "data", "metadata", "held-back", "journal", "remove",
// "trim", "audit".
const char* runPhaseName(RunPhase phase);

// A block, or the smaller writes at a full volume that stand in for one, now in a file.
struct WrittenBlock {
    std::int64_t fileIndex = 0;    // from 0
    std::int64_t blockNumber = 0;  // within the file, from 1
    std::int64_t fileBytes = 0;    // what the file holds now
    std::int64_t runBytes = 0;     // what all files of the run hold now

    friend bool operator==(const WrittenBlock&, const WrittenBlock&) = default;
};

// How far the audit has read.
struct AuditProgress {
    std::int64_t readBytes = 0;   // of the free space and the journal
    std::int64_t totalBytes = 0;  // all it will read
    double seconds = 0;           // since it began reading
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

// A folder a killed run left in the directory, found before a full wipe began: removed,
// or why not.
struct Leftover {
    std::wstring path;
    std::optional<platform::SystemError> error;  // set when it could not be removed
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
    // What a killed run left, as it is found and removed (before the first phase).
    virtual void leftoverFound(const Leftover& leftover) { (void)leftover; }
    // The removal so far: entries of the run removed, of how many.
    virtual void removing(std::int64_t removed, std::int64_t entries) { (void)removed, (void)entries; }
    // The audit's reading so far, after every read and at its end.
    virtual void audited(const AuditProgress& progress) { (void)progress; }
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
