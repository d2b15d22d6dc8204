// What a volume's own accounting says about its free space beyond what a writer is
// given, and the services a wipe of the metadata needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/run_guardian.h"
#include "platform/system_error.h"

namespace platform {

// Free space the file system counts as free but did not give this process.
struct UnreachedSpace {
    std::int64_t bytes = 0;
    // Why, in a few words (UTF-8): "kept for the administrator" (the free blocks a
    // normal user is refused), "held back by ext4" (its reserved clusters), "kept by
    // XFS for its own trees", "refused by the file system" (free by its count, yet no
    // write took it).
    std::string reason;
    // A privileged process may hand this space out for a moment (HeldBackRelease).
    bool releasable = false;
};

// Read while a run holds every block it could get (the volume full for it): the free
// space of `directory`'s volume that the file system still counts as free (statfs's
// free blocks) and what it keeps out of that count (ext4's reserved clusters, the
// free blocks of XFS's allocation groups beyond its free-block count). Empty where
// nothing is kept back or nothing can be read.
std::vector<UnreachedSpace> unreachedSpace(const std::wstring& directory);

// While engaged, the file system of a directory hands out the space it otherwise
// holds back from every writer (ext4's reserved clusters, set to 0). Restored by
// restore() or at its end, however the run ends; should the process be killed in that
// moment, the run's guardian puts it back at once. A record of the setting, locked by
// this process, is kept outside the volume while it is released, so that should the
// guardian be killed too, the next run (repairHeldBackSpace) puts it back.
class HeldBackRelease {
public:
    HeldBackRelease() = default;
    ~HeldBackRelease() { static_cast<void>(restore()); }
    HeldBackRelease(const HeldBackRelease&) = delete;
    HeldBackRelease& operator=(const HeldBackRelease&) = delete;

    // Releases what `directory`'s file system holds back, noted with `guardian` first.
    // No, with the system's reason, where there is nothing this process may release
    // (not the administrator, not such a file system: ENOTSUP / ERROR_NOT_SUPPORTED),
    // another run has it released (EBUSY), or no guardian could be started.
    Result engage(const std::wstring& directory, RunGuardian& guardian);
    // Puts the setting back; yes when nothing is released.
    Result restore();
    bool engaged() const { return !settingPath_.empty(); }

private:
    std::string settingPath_;    // the setting's file (ext4: /sys/fs/ext4/<dev>/reserved_clusters)
    std::string originalValue_;  // as read before the release
    std::string recordPath_;     // the record kept while released
    std::intptr_t recordLock_ = -1;  // POSIX: the record, open and locked
    RunGuardian* guardian_ = nullptr;
    std::int64_t note_ = -1;
};

// Puts back any setting a killed run released whose guardian did not put it back
// either, found by the lock of its record. Answers the settings put back. Cheap when
// there is nothing to do; called before a run.
std::vector<std::string> repairHeldBackSpace();

// --- the inodes a sweep has to reach ---

// Where a volume's free inodes that were ever in use lie, as its file system records
// them: only those can hold anything of a deleted file (a small file kept inline, a link
// target). ext4 keeps, per group of inodes, how many at the group's end were never used
// (and zeroed); a new file's inode comes from the first group of its directory's flex
// group that has one free, lowest first. XFS keeps inodes in chunks and lists each
// chunk's free ones; a full volume gets no new chunk.
struct OnceUsedInodes {
    // ext4: per flex group, how many files made in a directory of it take every free
    // inode of it that was ever used (with the never-used ones of its groups before the
    // last group that has such an inode, which the file system hands out first).
    std::vector<std::int64_t> filesPerFlexGroup;
    // ext4: a directory whose inode number is n lies in flex group (n - 1) / this.
    std::int64_t inodesPerFlexGroup = 0;
    // XFS: the free inodes of its allocated chunks, wherever they lie; -1 for ext4.
    std::int64_t freeInAllocatedChunks = -1;
};

// Read from the volume's own records, as the administrator (ext4: its group
// descriptors from the block device, through libext2fs; XFS: XFS_IOC_INUMBERS); nullopt
// where they cannot be read or keep no record of never-used inodes.
std::optional<OnceUsedInodes> onceUsedInodes(const std::wstring& directory);

// The folder at the top of the volume that holds `directory` (a mount point).
std::wstring volumeRoot(const std::wstring& directory);

// The file system's number of the entry (POSIX: its inode number), never through a link.
std::optional<std::uint64_t> entryNumber(const std::wstring& path);

// --- the metadata sweep's entries ---

// Creates a file of that name that did not exist, holding `size` bytes of `data`
// (0: empty), and closes it, without flushing. Never follows a link.
Result createSmallFile(const std::wstring& path, const void* data, std::size_t size);

// Creates an entry of the sweep without a name where the system allows it (Linux: an
// O_TMPFILE file in the directory of `path`; Windows: the file at `path`, deleted at its
// close), held by `kept` until it closes it: whatever ends the process, the system frees
// it. Check unnamedFilesWork first; outOfFileHandles tells when the process holds as
// many files as it may, and a full volume is told as for any create.
Result createUnnamedEntry(const std::wstring& path, KeptFile& kept);

// The form of the sweep's entries on the file system of `directory`. XFS hands out a
// freed inode without clearing its inline room, where a deleted file's inline data (a
// link's target, a small folder's names) still lies; and it keeps a file without a
// name on its unlinked list, whose updates journal a piece of the inode's buffer, that
// old data with it, again with every change of that buffer. There the sweep's entries
// are named links whose targets fill that room.
struct SweepEntryForm {
    bool named = false;               // no files without a name
    std::size_t linkTargetBytes = 0;  // > 0: links with targets of this many bytes
};
SweepEntryForm sweepEntryForm(const std::wstring& directory);

// Creates a symbolic link of that name, that did not exist, to a target of `bytes`
// characters (which lead nowhere).
Result createSweepLink(const std::wstring& path, std::size_t bytes);

// Asks the file system to spread the directories made in `directory` over the
// volume as it spreads those at its top level (ext4: the top-directory attribute).
// Yes where the file system has no such attribute.
Result spreadSubdirectories(const std::wstring& directory);

// The entries of `directory` (without "." and ".."), or the reason.
struct ListedEntry {
    std::wstring name;
    bool isDirectory = false;  // a directory itself: never a link to one
    std::uint64_t number = 0;  // the file system's number of it (POSIX: its inode); 0: not told
};
struct DirectoryListing {
    std::vector<ListedEntry> entries;
    std::optional<SystemError> error;
};
DirectoryListing listDirectory(const std::wstring& directory);

// Where the journal, in which the file system writes its metadata changes before it
// writes them in place, will write next: how often it has gone round, and the offset
// in it. Only where the file system tells any user (XFS: its log's head; ext4: the
// blocks its journal has logged, from /proc/fs/jbd2, and the journal's size). Copies of
// deleted records stay in the journal until it has gone round once from where it is now.
struct JournalPosition {
    std::int64_t rounds = 0;
    std::int64_t offsetBytes = 0;

    friend auto operator<=>(const JournalPosition&, const JournalPosition&) = default;
};
std::optional<JournalPosition> journalPosition(const std::wstring& directory);

// The journal of the volume of `directory`, as far as this process can tell.
struct JournalFacts {
    std::int64_t bytes = -1;  // its size (the log's extents in the file system's map); -1: unknown
    bool zeroable = false;    // settleJournal can zero it here (ext4, the administrator, a
                              // kernel that offers it)
};
JournalFacts journalFacts(const std::wstring& directory);

// Changes the entry's record and nothing it holds (POSIX: its times, one way or the
// other by `alternate`; a link itself, never its target), so that the file system
// journals the record again.
Result touchRecord(const std::wstring& path, bool alternate);
// The same for an entry held without a name.
Result touchRecord(const KeptFile& kept, bool alternate);

// How far settleJournal reached.
enum class JournalReach {
    None,          // the system offers nothing to this process (Windows, not the administrator)
    Flushed,       // what the file system held was written out (syncfs); its journal is as it was
    Checkpointed,  // ext4: every change its journal holds written in its place
    Zeroed,        // ext4: that, and the journal's blocks zeroed after it
};

// Has the file system of `directory` write every change it holds to its place on the
// volume, without stopping other writers: ext4, as the administrator, checkpoints its
// journal (EXT4_IOC_CHECKPOINT, Linux 5.14 and later) and with `zeroJournal` zeroes its
// blocks, so that no copy of a freed record stays there; elsewhere, or where that is
// refused, what it holds is flushed (syncfs). A metadata block that is freed before its
// change reached its place keeps what it held before. No, with the reason, where the
// medium failed.
Result settleJournal(const std::wstring& directory, bool zeroJournal, JournalReach& reached);

// Writes every change held for the volume of `directory` to the medium (syncfs).
Result flushVolume(const std::wstring& directory);

// This process's identifier, and whether a process of that identifier runs now.
std::int64_t currentProcessId();
bool processRuns(std::int64_t processId);

}  // namespace platform
