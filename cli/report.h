// What the command line tells about a run: JSON lines for scripts, a progress line
// and a summary for people. Text only; writing it out is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_observer.h"
#include "platform/volume_accounting.h"

// A path as the JSON lines carry it: valid UTF-8 (what is not becomes U+FFFD), and
// where that is not the path itself, its exact bytes as well.
struct ReportedPath {
    std::string text;   // UTF-8
    std::string bytes;  // the exact bytes, when they are not `text`; else empty
};

// How a run ended, and the exit status that says so.
enum class RunStatus { Completed, Short, Interrupted, Failed, VerifyFailed, IoError };

const char* runStatusName(RunStatus status);


// What the start event and the progress line tell of the plan.
struct StartReport {
    ReportedPath directory;
    std::string pattern;    // "zero", "one", "random"
    std::int64_t files = 0;
    std::int64_t sizeMiB = 0;
    double plannedBytes = 0;  // files x size, or with --all the free space to fill;
                              // may lie beyond 64 bits
    std::int64_t freeBytes = -1;  // -1: unknown
    bool all = false;
    std::int64_t reserveBytes = 0;
    bool verify = false;
    bool remove = false;
    bool unnamedFiles = false;  // with remove: the files have no name
    // --background: whether the run has the lowest priority (the field is told only then).
    bool askedBackground = false;
    bool background = false;
};

struct RunProgress {
    RunPhase phase = RunPhase::Data;
    // A run with a metadata sweep: its data phase is named on the progress line, as the
    // phases after it are.
    bool sweep = false;
    std::int64_t metadataFiles = 0;  // the sweep's files so far
    std::int64_t file = 0;  // counted from 1; 0 before the first block
    std::int64_t fileBytes = 0;
    std::int64_t writtenBytes = 0;
    double seconds = 0;
    bool verify = false;
    std::int64_t verifiedBytes = -1;  // of the file being read back; -1: none is
};

// A closed file, as the file event tells it.
struct FileReport {
    std::int64_t file = 0;  // counted from 1
    ReportedPath path;  // an unnamed file: its directory, for the messages
    bool unnamed = false;
    std::int64_t bytes = 0;  // flushed to the medium without error
    std::string flushError;  // the system's text, when the flush failed
    bool verify = false;                 // --verify: the fields below are told
    bool verified = false;               // read back whole and found as written
    std::int64_t differenceOffset = -1;  // the first byte not read back as written
    bool readFailed = false;             // from there on the file could not be read
    std::string readError;               // readFailed: the system's text
};

struct RunSummary {
    // --all without --reserve: how long the volume had less than its working reserve
    // free, and from when until when, in seconds after the start event (from < 0: never).
    bool toldFull = false;
    double fullSeconds = 0;
    double fullFrom = -1;
    double fullUntil = -1;
    RunStatus status = RunStatus::Completed;
    std::int64_t files = 0;
    std::int64_t writtenBytes = 0;
    double seconds = 0;
    int exitCode = 0;
    std::string how;    // for people: how the run ended
    std::string error;  // Failed, IoError: what went wrong (IoError: the system's text)
    // IoError: the system's name of the error ("EIO"; on Windows its number), the
    // operation that failed (write, flush, create, read back) and the file.
    std::string errorName;
    std::string operation;
    ReportedPath path;
    std::string failureLine;  // IoError: the line for people that names all of it
    bool verify = false;  // --verify: the files found as written and those that differ
    std::int64_t filesSame = 0;
    std::int64_t filesDiffering = 0;
    bool remove = false;  // --remove: whether every file went, and what came back
    bool removed = false;
    std::int64_t filesRemoved = 0;
    std::int64_t removedBytes = 0;
    std::int64_t freeBytes = -1;  // the volume's free space at the end; -1: unknown
    bool trim = false;  // --trim: whether the volume gave its free space back, else why
    bool trimmed = false;
    std::string trimError;
    // A full wipe (--all without --reserve): the metadata sweep's files and the limit
    // that ended it, the bytes written into the space the volume held back and, when it
    // could not be released, why.
    bool sweep = false;
    std::int64_t metadataFiles = 0;
    MetadataLimit metadataLimit = MetadataLimit::None;
    bool heldBack = false;
    std::int64_t heldBackBytes = 0;
    std::string heldBackError;
    // The free space no write reached, by the file system's count, and why; unset when
    // it was never read.
    std::optional<std::vector<platform::UnreachedSpace>> unreached;
};

// One JSON object each, ending with a line feed.
std::string startEvent(const StartReport& plan);
std::string phaseEvent(RunPhase phase);
std::string progressEvent(const RunProgress& progress);
std::string fileEvent(const FileReport& file);
std::string endEvent(const RunSummary& summary);

// The progress line a terminal shows, redrawn in place: while writing data, file, MiB,
// percentage, MiB/s, time left (after "data: " in a run with a metadata sweep); then
// the sweep's files, or the phase. Without a line feed.
std::string progressLine(const StartReport& plan, const RunProgress& progress);

// The summary line at the end, with its line feed.
std::string summaryLine(const RunSummary& summary);

// The free space no write reached, for people: "18.0 MiB kept by XFS for its own
// trees", several joined by "; ". Empty when it holds no bytes.
std::string unreachedText(const std::vector<platform::UnreachedSpace>& unreached,
                          const std::string& heldBackError = {});

// The line about a file that was not read back as written, with its line feed.
std::string differenceLine(const FileReport& file);

// The line about an operation on a file that failed, as the system's tools say it:
// "vellumite-cli: error writing 'PATH': Input/output error", with `phrase` "error
// writing".
std::string failureLine(const std::string& phrase, const std::string& path,
                        const std::string& error);
