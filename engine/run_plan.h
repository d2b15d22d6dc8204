// What a run does: one value, made by a front end from its own input before the run
// starts and never changed while the run goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fill_type.h"

// Every write and every unit of progress is a block of 1 MiB.
inline constexpr std::size_t fillBlockSize = 1048576;
inline constexpr std::int64_t fillBlockBytes = 1048576;

// How far a run goes.
enum class RunExtent {
    FileCount,  // fileCount files of sizePerFileMiB
    FreeSpace,  // the free space of the directory's volume, down to reserveBytes
    NoFiles,    // no file at all: the phases that need none (an audit of the volume as it is)
};

// How a run meets a file it cannot create or a write that fails.
enum class RunStrictness {
    // The window's: passed over (the blocks of such a file are still counted, written
    // nowhere), and a stop is looked for at block reports only.
    Lenient,
    // The command line's: the first such failure ends the run (short when the volume
    // is full, failed when the medium or the file system failed), a file that a full
    // volume left empty is removed, a stop is also looked for before each file, and a
    // file is only ever created where none of its name exists.
    Strict,
};

struct RunPlan {
    // Where the files go, ending with the path separator. The window may move later
    // files elsewhere (RunObserver::directoryOfNextFile).
    std::wstring directory;
    FillType fillType = FillType::AllZero;
    std::int64_t sizePerFileMiB = 0;  // blocks per file; 0 or less: empty files
    RunExtent extent = RunExtent::FileCount;
    std::int64_t fileCount = 0;  // FileCount; 0 or less: no file
    // FreeSpace: with a reserve, whole blocks, and the free space is read as the run
    // goes so that it ends with at least reserveBytes and less than reserveBytes + one
    // block free. Without one, blocks until the volume refuses one, then smaller writes
    // down to the allocation unit, so that less than one unit stays free. The volume
    // full or at its reserve is the goal: the run completes. Always ends at the first
    // failure, as Strict.
    std::int64_t reserveBytes = 0;
    // FreeSpace without a reserve: the fill first goes down to this much free space, as
    // with a reserve, then on to the full volume in one go, and the run tells how long
    // the volume had less than this free (RunOutcome::fullSince). 0: straight on.
    std::int64_t workingReserveBytes = 0;
    RunStrictness strictness = RunStrictness::Lenient;
    // Each file, once flushed and closed, is read back from the medium and compared.
    bool verify = false;
    // When the run ends, however it ends, the files it created (and only those) are
    // removed. Only for Strict runs, which never take over an existing file: when a
    // name is taken, they wait for the clock's next second and form the name again.
    bool removeAtEnd = false;
    // With removeAtEnd: the files have no name (where the platform names them at all,
    // they are deleted at their close) and stay open until the remove phase, whose
    // closing them is their removal; whatever ends the process, the system frees them.
    // Set only where platform::unnamedFilesWork says the volume takes them. Should the
    // process run out of file handles, or hold unnamedFilesAtMost of them, the later
    // files are named ones.
    bool unnamedFiles = false;
    std::int64_t unnamedFilesAtMost = -1;  // -1: as many as the system lets it open
    // After the removal, the volume is asked to give its free space back to the storage
    // beneath it; only when every file of the run went and no stop ended it.
    bool trimAtEnd = false;
    // The writes of the data phase are held to this many bytes a second, averaged over
    // a second; 0: as fast as the medium takes them.
    std::int64_t rateBytesPerSecond = 0;
    // FreeSpace without a reserve, Strict: a wipe of what the volume's metadata held too.
    // The data phase stops short of the full volume (a room for directories to grow,
    // sized from the free entries), files are then made in many directories until the
    // file system takes no more (or a limit is met), so that its free inodes, records,
    // tree and directory blocks are written over, and a top-up fills what is left. The
    // free space no write reached is read at the end (RunOutcome::unreached).
    bool sweepMetadata = false;
    std::int64_t metadataFilesAtMost = 4000000;
    std::int64_t metadataSecondsAtMost = 300;
    // FreeSpace without a reserve: at the end of the data phase the space the volume
    // holds back from every writer is released for a moment (where this process may),
    // written in a file of its own, flushed, and given back with the file's removal.
    bool releaseHeldBack = false;
    // Each fill file is stored as written: never compressed, never shared with a copy
    // (FillFile::storeUncompressed), so that a compressing file system cannot shrink it.
    bool uncompressedFiles = false;
    // The run ends with an audit: every free block of the volume read from the device
    // beneath it and compared with fillType (after a run, with what it wrote where).
    bool audit = false;
};

// Whether the first failure ends the run (Strict, and every FreeSpace run).
inline bool endsAtFirstFailure(const RunPlan& plan) {
    return plan.strictness == RunStrictness::Strict || plan.extent == RunExtent::FreeSpace;
}

// The files and bytes of a FreeSpace run, as the free space at its start gives them.
struct VolumeFillPlan {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// `freeBytes` less `reserveBytes` in files of `sizePerFileMiB`, the last one shorter:
// with a reserve in whole blocks, without one every free byte. Nothing when the free
// space is at or below the reserve.
VolumeFillPlan planVolumeFill(std::int64_t freeBytes, std::int64_t reserveBytes,
                              std::int64_t sizePerFileMiB);

// The working reserve of a volume of `volumeBytes`: 1 %, at most 1 GiB.
std::int64_t workingReserveOf(std::int64_t volumeBytes);

// The path of file `index`: the directory with its closing separator, "zero", the
// index, "." and the local time in seconds since 1970.
std::wstring fillFilePath(const std::wstring& directory, std::int64_t index);
