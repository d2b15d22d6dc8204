// What the command line tells about a run, as values: the start, the progress, each
// file and the end. The JSON lines (cli/json_events.h) and the lines for people
// (cli/text_lines.h) are made from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_observer.h"
#include "engine/run_outcome.h"
#include "engine/run_plan.h"

// A path as the JSON lines carry it: valid UTF-8 (what is not becomes U+FFFD), and
// where that is not the path itself, its exact bytes as well.
struct ReportedPath {
    std::string text;   // UTF-8
    std::string bytes;  // the exact bytes, when they are not `text`; else empty
};

// How a run ended, and the exit status that says so.
enum class RunStatus { Completed, Short, Interrupted, Failed, VerifyFailed, IoError, AuditFailed };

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
    bool audit = false;  // --audit: the run ends with one (the field is told only then)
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
    // The removal: the run's entries removed so far, of how many.
    std::int64_t removedEntries = 0;
    std::int64_t entriesToRemove = 0;
    double removalSeconds = 0;  // since the removal began
    AuditProgress audit;  // the audit phase: how far it has read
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

// How a run ended, as the end event and the summary line tell it: the run's plan and
// outcome, which each phase's words read (cli/phase_words.h), and what the command line
// adds of its own.
struct RunSummary {
    // The run, when one began; both null for a run that could not start.
    const RunPlan* plan = nullptr;
    const RunOutcome* outcome = nullptr;
    RunStatus status = RunStatus::Completed;
    int exitCode = 0;
    std::string how;    // for people: how the run ended
    std::string error;  // Failed, IoError: what went wrong (IoError: the system's text)
    // IoError: the system's name of the error ("EIO"; on Windows its number), the
    // operation that failed (write, flush, create, read back) and the file.
    std::string errorName;
    std::string operation;
    ReportedPath path;
    std::string failureLine;  // IoError: the line for people that names all of it
    double seconds = 0;
    // When the volume had less than its working reserve free, in seconds after the
    // start event; unset when the fill never went below it.
    std::optional<double> fullFrom;
    std::optional<double> fullUntil;
    std::int64_t freeBytes = -1;  // the volume's free space at the end; -1: unknown
    // What to do about what the run left: run as the administrator, delete the fill
    // files, ... (cli/hints.h), each in plain words; the end event joins them by "; ".
    std::vector<std::string> hints;

    // The run's fill files, and the bytes they hold.
    std::int64_t files() const { return outcome ? outcome->filesClosed : 0; }
    std::int64_t writtenBytes() const { return outcome ? outcome->writtenBytes : 0; }
};
