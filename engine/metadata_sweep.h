// The metadata sweep of a full wipe: while the fill files hold the volume's data space,
// empty files are made in many directories of the run's folder until the file system
// takes no more, so that the records it keeps of files (inodes, MFT records, tree and
// directory blocks) that were deleted long ago are taken and written over. The files
// have no name where the system allows it (they go with the process, however it ends),
// up to the files the process may hold open; the rest have long names, which take
// directory and tree space too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/inode_placement.h"
#include "engine/run_footprint.h"
#include "engine/run_observer.h"
#include "engine/run_outcome.h"
#include "engine/run_plan.h"
#include "platform/files.h"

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
    MetadataSweep(const RunPlan& plan, RunObserver& observer, RunFootprint& footprint);

    // Makes files until the file system refuses one, or as many as are worth making on
    // the volume of `space` (its count of free entries and a few more, at most one per
    // KiB of its size), a limit of the plan or a stop ends it. Where the file system
    // records which of its free inodes were ever in use (read as the administrator),
    // only those are taken: on ext4 by files placed in their flex groups, on XFS by as
    // many files as its allocated chunks have free inodes. At most `unnamedAtMost` files
    // are held open without a name (-1: as many as the system lets it).
    SweepEnd run(const std::optional<platform::VolumeSpace>& space, std::int64_t unnamedAtMost);

    // Before the data phase, while the volume's free blocks lie in every group: where
    // the file system records which free inodes were ever in use (ext4, read as the
    // administrator), makes the directories run() fills, one in each flex group that has
    // such inodes. On a full volume ext4 puts every new directory where free blocks are
    // left, in one group.
    void placeEarly();

    // After run(): where the file system keeps a journal of its metadata, tells how far
    // it has gone (XFS, ext4) and this process cannot have it zeroed, journals the
    // sweep's records again and again until the journal has gone round once, so that
    // the copies of deleted records in it are written over too. Nothing when done (or
    // there is no such journal); else how the sweep's limit, a stop or a failure ended it.
    std::optional<SweepEnd> cycleJournal();

    std::int64_t files() const { return files_; }
    bool journalGoneRound() const { return journalGoneRound_; }
    MetadataLimit limit() const { return limit_; }
    // Free inodes that may hold old content and that the sweep did not take: where a
    // limit ended it, or (ext4) no directory of their flex group could be had. -1 unknown.
    std::int64_t unreachedInodes() const { return unreachedInodes_; }
    const std::optional<RunFailure>& failure() const { return failure_; }

    // Removes every file and directory the sweep made (the run's folder stays, the
    // footprint's); what could not be removed goes into `notRemoved`. `removedOne`
    // after each file.
    void removeAll(std::vector<RunFailure>& notRemoved,
                   const std::function<void()>& removedOne = [] {});
    // Whether entries of the sweep are on the volume: not removed yet, or not removable.
    bool anyLeft() const { return !directories_.empty(); }

private:
    // A directory the sweep makes files in, and the files made in it: those held
    // without a name, and the named ones, numbered from 0. Its own directories are the
    // sweep's; another (a directory of the volume, for ext4's flex groups) only ever
    // gets files without a name, which leave it as it was.
    struct Directory {
        std::wstring path;
        bool own = true;
        std::vector<platform::KeptFile> unnamed;
        std::int64_t named = 0;
        std::int64_t files() const { return static_cast<std::int64_t>(unnamed.size()) + named; }
    };

    std::optional<SweepEnd> begin(std::int64_t unnamedAtMost);
    SweepEnd sweepAll();
    SweepEnd sweepOnceUsed(const platform::OnceUsedInodes& inodes);
    std::optional<SweepEnd> fillDirectory(Directory& directory, std::int64_t files);
    std::optional<SweepEnd> makeDirectory();
    std::optional<SweepEnd> makeFile(Directory& directory);
    // One file in `directory`: without a name while that works (and the handles last),
    // else named where the directory is the sweep's own. `path` is what a failure names;
    // nullopt where no file may be made there.
    std::optional<platform::Result> createFile(Directory& directory, std::wstring& path);
    std::map<std::int64_t, PlacedDirectory> placeFor(const platform::OnceUsedInodes& inodes,
                                                   std::chrono::steady_clock::time_point deadline);
    // Closes up to `handles` of the files held without a name, the latest first.
    void giveBackHandles(int handles);
    std::optional<SweepEnd> endAfterRefusal(RunOperation operation, const std::wstring& path,
                                            platform::SystemError error);
    std::optional<SweepEnd> limitReached();
    std::optional<SweepEnd> limitOrStop();
    std::optional<SweepEnd> timeOrStop();
    std::optional<SweepEnd> touchAll(bool alternate, std::int64_t& touched);
    std::wstring ownDirectoryPath(std::size_t number) const;
    std::wstring filePath(const Directory& directory, std::int64_t file) const;

    const RunPlan& plan_;
    RunObserver& observer_;
    RunFootprint& footprint_;
    std::vector<Directory> directories_;
    // The directories placeEarly() made for each flex group, by flex group, and the
    // once-used inodes counted before it made them.
    std::optional<std::map<std::int64_t, PlacedDirectory>> placed_;
    std::optional<platform::OnceUsedInodes> countedBeforePlacement_;
    std::size_t ownDirectories_ = 0;  // made so far, their names numbered from 0
    std::int64_t files_ = 0;
    std::int64_t unnamedLeft_ = 0;  // files that may still be held without a name
    bool nameless_ = false;         // the next file is made without a name
    platform::SweepEntryForm form_;
    MetadataLimit limit_ = MetadataLimit::None;
    std::int64_t unreachedInodes_ = -1;
    std::optional<RunFailure> failure_;
    std::chrono::steady_clock::time_point deadline_;
    std::int64_t entriesLeft_ = -1;  // the volume's free entries at the start, and a few more
    bool journalGoneRound_ = false;
};
