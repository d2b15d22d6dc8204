// What a volume's own accounting says about its free space beyond what a writer is
// given, and the services a wipe of the metadata needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// restore() or at its end, however the run ends; a record of the setting is kept
// outside the volume while it is released, so that should the process be killed in
// that moment, the next run (repairHeldBackSpace) puts it back.
class HeldBackRelease {
public:
    HeldBackRelease() = default;
    ~HeldBackRelease() { static_cast<void>(restore()); }
    HeldBackRelease(const HeldBackRelease&) = delete;
    HeldBackRelease& operator=(const HeldBackRelease&) = delete;

    // Releases what `directory`'s file system holds back. No, with the system's reason,
    // where there is nothing this process may release (not the administrator, not such
    // a file system: ENOTSUP / ERROR_NOT_SUPPORTED).
    Result engage(const std::wstring& directory);
    // Puts the setting back; yes when nothing is released.
    Result restore();
    bool engaged() const { return !settingPath_.empty(); }

private:
    std::string settingPath_;    // the setting's file (ext4: /sys/fs/ext4/<dev>/reserved_clusters)
    std::string originalValue_;  // as read before the release
    std::string recordPath_;     // the record kept while released
};

// Puts back any setting an earlier run released and never restored (its process was
// killed in that moment). Cheap when there is nothing to do; called before a run.
void repairHeldBackSpace();

// --- the metadata sweep's entries ---

// Creates a file of that name that did not exist, holding `size` bytes of `data`
// (0: empty), and closes it, without flushing. Never follows a link.
Result createSmallFile(const std::wstring& path, const void* data, std::size_t size);

// Asks the file system to spread the directories made in `directory` over the
// volume as it spreads those at its top level (ext4: the top-directory attribute).
// Yes where the file system has no such attribute.
Result spreadSubdirectories(const std::wstring& directory);

// The entries of `directory` (without "." and ".."), or the reason.
struct ListedEntry {
    std::wstring name;
    bool isDirectory = false;  // a directory itself: never a link to one
};
struct DirectoryListing {
    std::vector<ListedEntry> entries;
    std::optional<SystemError> error;
};
DirectoryListing listDirectory(const std::wstring& directory);

// Where the journal, in which the file system writes its metadata changes before it
// writes them in place, will write next: how often it has gone round, and the offset
// in it. Only where the file system tells (XFS: its log's head). Copies of deleted
// records stay in the journal until it has gone round once from where it is now.
struct JournalPosition {
    std::int64_t rounds = 0;
    std::int64_t offsetBytes = 0;

    friend auto operator<=>(const JournalPosition&, const JournalPosition&) = default;
};
std::optional<JournalPosition> journalPosition(const std::wstring& directory);

// Changes the entry's record and nothing it holds (POSIX: its permission bits, one way
// or the other by `alternate`), so that the file system journals the record again.
Result touchRecord(const std::wstring& path, bool alternate);

// Has the file system of `directory` write every change its journal holds to its
// place on the volume (Linux: the file system frozen and thawed at once, which the
// administrator alone may do). A metadata block that is freed before that happens is
// never written in place, and keeps what it held before. No, with the reason, where
// it cannot (EPERM, ENOTSUP / ERROR_NOT_SUPPORTED).
Result settleJournal(const std::wstring& directory);

// Writes every change held for the volume of `directory` to the medium (syncfs).
Result flushVolume(const std::wstring& directory);

// This process's identifier, and whether a process of that identifier runs now.
std::int64_t currentProcessId();
bool processRuns(std::int64_t processId);

}  // namespace platform
