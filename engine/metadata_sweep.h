// The metadata sweep of a full wipe: while the fill files hold the volume's data space,
// empty files with long names are made in many directories until the file system takes
// no more, so that the records it keeps of files (inodes, MFT records, tree and
// directory blocks) that were deleted long ago are taken and written over.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_observer.h"
#include "engine/run_outcome.h"
#include "engine/run_plan.h"
#include "platform/files.h"

// The folder a run makes in its directory for the sweep's directories and the file that
// takes the held-back space; its name carries the run's process, so that a later run can
// tell a killed run's folder from a running one's.
std::wstring runFolderPath(const std::wstring& directory, std::int64_t processId);

// The file a run makes in its directory for the held-back space, named the same way.
std::wstring heldBackFilePath(const std::wstring& directory, std::int64_t processId);

// Removes what runs that are no longer running left of their folders and held-back
// files in `directory` (a killed run's). Answers the entries that could not be removed.
std::vector<RunFailure> removeLeftoverRunFolders(const std::wstring& directory);

// The room the data phase leaves for the sweep: enough for the directories of as many
// files as the volume has free entries (or the sweep may make), within bounds. The
// sweep fills it, and the top-up after it whatever is left.
std::int64_t sweepRoomBytes(const platform::VolumeSpace& space, const RunPlan& plan);

enum class SweepEnd {
    Refused,  // the file system took no more (or counts no more free entries): the goal
    Limit,    // the plan's limit in files or time ended it (limit() tells which)
    Stopped,
    Failed,   // the medium or the file system failed: failure() tells
};

class MetadataSweep {
public:
    MetadataSweep(const RunPlan& plan, RunObserver& observer);

    const std::wstring& folder() const { return folder_; }

    // Makes files until the file system refuses one, or as many as are worth making on
    // the volume of `space` (its count of free entries and a few more, at most one per
    // KiB of its size), a limit of the plan or a stop ends it.
    SweepEnd run(const std::optional<platform::VolumeSpace>& space);

    // After run(): where the file system keeps a journal of its metadata and tells how
    // far it has gone (XFS), journals the sweep's records again and again until the
    // journal has gone round once, so that the copies of deleted records in it are
    // written over too. Nothing when done (or there is no such journal); else how the
    // sweep's limit, a stop or a failure ended it.
    std::optional<SweepEnd> cycleJournal();

    std::int64_t files() const { return files_; }
    MetadataLimit limit() const { return limit_; }
    const std::optional<RunFailure>& failure() const { return failure_; }

    // Removes every file and directory the sweep made, and the folder; what could not
    // be removed goes into `notRemoved`.
    void removeAll(std::vector<RunFailure>& notRemoved);
    // Whether entries of the sweep are on the volume: not removed yet, or not removable.
    bool anyLeft() const { return folderMade_; }

private:
    // Makes the run's folder (when it is not there yet).
    platform::Result makeFolder();
    std::optional<SweepEnd> makeDirectory();
    std::optional<SweepEnd> makeFile();
    std::optional<SweepEnd> endAfterRefusal(RunOperation operation, const std::wstring& path,
                                            platform::SystemError error);
    std::optional<SweepEnd> limitReached();
    std::optional<SweepEnd> timeOrStop();
    std::wstring directoryPath(std::size_t directory) const;
    std::wstring filePath(std::size_t directory, std::int64_t file) const;

    const RunPlan& plan_;
    RunObserver& observer_;
    std::wstring folder_;
    bool folderMade_ = false;
    std::vector<std::int64_t> filesIn_;  // per directory made, the files made in it
    std::int64_t files_ = 0;
    MetadataLimit limit_ = MetadataLimit::None;
    std::optional<RunFailure> failure_;
    std::chrono::steady_clock::time_point deadline_;
    std::int64_t entriesLeft_ = -1;  // the volume's free entries at the start, and a few more
};
