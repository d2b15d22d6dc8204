// What a run did: how it ended, what its fill files hold, and one part per phase, which
// that phase alone writes. Front ends report from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.h"
#include "platform/volume_accounting.h"

// What the run was doing when the medium or the file system failed, or a file could
// not be removed.
enum class RunOperation {
    Create, Write, Flush, ReadBack, Remove,
    Restore,  // putting back the volume's setting of the space it holds back
    Audit,    // reading the device in the audit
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

using RunClock = std::chrono::steady_clock;

// The data phase.
struct DataOutcome {
    // When the volume became full, or nearly: the fill went below the working reserve
    // (its last block's write began), or a full wipe's data phase ended. Unset when it
    // never did.
    std::optional<RunClock::time_point> fullSince;
};

// The metadata phase: the sweep, and the top-up after it.
struct MetadataOutcome {
    // The files and directories the sweep created (all of them removed again before
    // the run ends), and whether one of its limits ended it.
    std::int64_t files = 0;
    MetadataLimit limit = MetadataLimit::None;
    // Free inodes that may hold old content and that the sweep left: where a limit
    // ended it, or (ext4) no directory of their flex group could be had. Where the
    // volume's records tell nothing better, every free inode counts. -1: unknown.
    std::int64_t unreachedInodes = -1;
    // Where the fill files stay (no removeAtEnd) the sweep's files go within this
    // phase: those that could not be removed, with the reason.
    std::vector<RunFailure> notRemoved;
    // Where the journal is not zeroed (a normal user's run on ext4; XFS), whether the
    // sweep's records were journaled again until it had gone round once.
    bool journalGoneRound = false;
};

// The held-back phase: what the volume still counts as free once everything else is
// full, and the space it holds back from every writer, released for a moment.
struct HeldBackOutcome {
    // The free space no write of the run reached, by the file system's own count,
    // read while the run held every block it could get; what was then released and
    // written is not in it. Unset when it was never read (the run ended before).
    std::optional<std::vector<platform::UnreachedSpace>> unreached;
    bool released = false;     // the volume let the space go for the moment
    std::int64_t bytes = 0;    // written and flushed into it
    std::string error;         // UTF-8: why it could not be released
    double seconds = 0;        // how long it was released
    // The held-back file, where it could not be removed, and why.
    std::vector<RunFailure> notRemoved;
};

// The journal phase: what the file system holds written out in place before the run's
// files go, and its journal's copies of freed records zeroed where it can be.
struct JournalOutcome {
    platform::JournalReach reached = platform::JournalReach::None;
    std::int64_t journalBytes = -1;  // its size, where the file system tells it
};

// The remove phase: the run's files, and the sweep's, taken off the volume.
struct RemoveOutcome {
    std::int64_t filesRemoved = 0;  // fill files
    std::int64_t removedBytes = 0;  // the bytes they held
    std::vector<RunFailure> notRemoved;
};

// The trim phase.
struct TrimOutcome {
    bool trimmed = false;  // the volume gave its free space back
    std::string error;     // UTF-8: why not
};

// A stretch of the device that the audit tells of.
struct AuditRange {
    std::int64_t offset = 0;
    std::int64_t bytes = 0;

    std::int64_t end() const { return offset + bytes; }
    friend bool operator==(const AuditRange&, const AuditRange&) = default;
};

// What the audit found in the blocks it read, in bytes. Each free block read counts once:
// as the pattern, as zeros, as something else, as the run's own records, as not written
// by the run, or as unreadable. After a run, only a block the run wrote can differ: one
// it did not write (its reserve, what the file system kept from it) is told as such.
struct AuditCounts {
    std::int64_t readBytes = 0;  // of the free space, read or tried
    std::int64_t patternBytes = 0;  // holding the pattern (random: the bytes the run wrote there)
    // Reading as zeros where the pattern is not zero: a discarded block, which holds
    // nothing anyone could recover.
    std::int64_t zeroBytes = 0;
    std::int64_t differingBytes = 0;  // holding anything else
    // After a run: blocks it did not write, holding neither the pattern nor zeros (the
    // space it left free; with random also the run's own records).
    std::int64_t unwrittenBytes = 0;
    // Blocks the run took for its own records (the sweep's directories, the fill files'
    // extent maps) and gave back with them: they hold the run's names and maps, written
    // over what was there before.
    std::int64_t recordsBytes = 0;
    std::int64_t unreadableBytes = 0;
    // Differing when read, but no longer free when the map was read again: taken by a
    // file meanwhile, and no longer free space.
    std::int64_t becameUsedBytes = 0;
    std::int64_t journalBytes = 0;         // of the journal, read
    std::int64_t journalRecordsBytes = 0;  // of those, not all zeros: records
    // The first ranges that differ and that could not be read, in device order.
    std::vector<AuditRange> differing;
    std::vector<AuditRange> unreadable;
};

// The audit phase: the free space read from the device beneath the volume and compared
// with the pattern.
struct AuditOutcome {
    bool done = false;     // the free space was read, to its end or to a stop
    bool stopped = false;  // a stop ended the reading
    bool afterRun = false; // compared with what this run wrote
    std::string error;     // UTF-8: why there was no audit
    std::wstring device;
    std::string fileSystem;
    std::int64_t blockBytes = 0;
    std::int64_t freeBytes = 0;     // listed free when it began
    std::int64_t journalListedBytes = 0;
    AuditCounts counts;
    std::optional<platform::SystemError> readError;  // the first read the device refused
    double seconds = 0;  // reading the device, from the first read to the last
};

struct RunOutcome {
    RunEnd end = RunEnd::Completed;
    std::optional<RunFailure> failure;  // Failed: what failed, where, and why

    // The run's fill files, whichever phase wrote them: those created and closed again,
    // and the bytes they hold, counting only what was flushed without error; with
    // verify, those read back whole and found as written, and those that differed.
    std::int64_t filesClosed = 0;
    std::int64_t writtenBytes = 0;
    std::int64_t filesSame = 0;
    std::int64_t filesDiffering = 0;
    // FreeSpace: how often the free space was read.
    std::int64_t freeSpaceReads = 0;
    // When the volume had room again: the end of the last phase that kept it full
    // (with removeAtEnd the removal's). Set only with data.fullSince.
    std::optional<RunClock::time_point> fullUntil;
    // What killed runs had left in the directory and could not be removed before this
    // one began, and what of this run's own folder could not be removed at its end.
    std::vector<RunFailure> foldersNotRemoved;

    DataOutcome data;
    MetadataOutcome metadata;
    HeldBackOutcome heldBack;
    JournalOutcome journal;
    RemoveOutcome remove;
    TrimOutcome trim;
    AuditOutcome audit;

    // Every entry of this run, or of killed runs before it, that is still on the volume
    // because it could not be removed.
    std::vector<RunFailure> notRemoved() const {
        std::vector<RunFailure> all = foldersNotRemoved;
        all.insert(all.end(), metadata.notRemoved.begin(), metadata.notRemoved.end());
        all.insert(all.end(), heldBack.notRemoved.begin(), heldBack.notRemoved.end());
        all.insert(all.end(), remove.notRemoved.begin(), remove.notRemoved.end());
        return all;
    }
};
