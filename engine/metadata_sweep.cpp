#include "engine/metadata_sweep.h"

#include <algorithm>
#include <limits>
#include <map>

#include "engine/inode_placement.h"
#include "platform/volume_accounting.h"

namespace {

// Each directory takes this many files: enough directories that the file system spreads
// them, and its records of them, over the whole volume.
constexpr std::int64_t filesPerDirectory = 2048;

// Long names take directory and tree space fast; a file's name is its number, then this
// many characters in all.
constexpr std::size_t nameLength = 100;

// What one file of the sweep takes of its directory, and the bounds of the room.
constexpr std::int64_t roomPerFile = 192;
constexpr std::int64_t roomAtLeast = 16 * fillBlockBytes;
constexpr std::int64_t roomAtMost = 256 * fillBlockBytes;

// No file system keeps more than one record of a file per this many bytes of its size
// (ext4's densest inode table has one inode per KiB): more files than that find nothing
// more to take, where a volume's free entries are not its own records (tmpfs).
constexpr std::int64_t volumeBytesPerRecord = 1024;

// The files worth making on a volume: as many as it counts free entries (and a few more),
// and no more than it can have records; -1 where it tells neither.
std::int64_t entriesWorthMaking(const platform::VolumeSpace& space) {
    std::int64_t entries = space.freeEntries < 0 ? -1 : space.freeEntries + 64;
    if (space.totalBytes > 0) {
        const std::int64_t records = space.totalBytes / volumeBytesPerRecord;
        entries = entries < 0 ? records : std::min(entries, records);
    }
    return entries;
}

// The stop request and the clock are looked at once every this many files.
constexpr std::int64_t checkEvery = 64;
constexpr std::int64_t reportEvery = 256;
// Handles let go when the process has no more: making a named file opens one for a
// moment, and a few spare keep an open elsewhere in the run from failing.
constexpr int handlesForNamedFiles = 16;

}  // namespace

std::int64_t sweepRoomBytes(const platform::VolumeSpace& space, const RunPlan& plan) {
    const std::int64_t worth = entriesWorthMaking(space);
    const std::int64_t entries =
        space.freeEntries < 0 ? 0 : std::min(worth, plan.metadataFilesAtMost);
    const std::int64_t room = std::clamp(entries * roomPerFile, roomAtLeast, roomAtMost);
    // A small volume keeps most of its space for the data phase.
    return std::min(room, std::max<std::int64_t>(space.freeBytes / 16, fillBlockBytes));
}

MetadataSweep::MetadataSweep(const RunPlan& plan, RunObserver& observer, RunFootprint& footprint)
    : plan_(plan), observer_(observer), footprint_(footprint) {}

std::optional<SweepEnd> MetadataSweep::begin(std::int64_t unnamedAtMost) {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(plan_.metadataSecondsAtMost);
    if (const platform::Result made = footprint_.makeFolder(); !made) {
        if (const std::optional<SweepEnd> end =
                endAfterRefusal(RunOperation::Create, footprint_.folder(), made.error())) {
            return end;
        }
    }
    unnamedLeft_ = unnamedAtMost < 0 ? std::numeric_limits<std::int64_t>::max() : unnamedAtMost;
    form_ = platform::sweepEntryForm(footprint_.folder());
    nameless_ = unnamedLeft_ > 0 && !form_.named && platform::unnamedFilesWork(footprint_.folder());
    return std::nullopt;
}

SweepEnd MetadataSweep::run(const std::optional<platform::VolumeSpace>& space,
                            std::int64_t unnamedAtMost) {
    // More files than the volume counts free entries for find nothing more to take
    // (where that count follows the free clusters, as on FAT, it ends the sweep long
    // before a refusal would).
    entriesLeft_ = space ? entriesWorthMaking(*space) : -1;
    if (const std::optional<SweepEnd> end = begin(unnamedAtMost)) return *end;
    const std::optional<platform::OnceUsedInodes> inodes = platform::onceUsedInodes(footprint_.folder());
    if (inodes && !inodes->filesPerFlexGroup.empty()) return sweepOnceUsed(*inodes);
    if (inodes && inodes->freeInAllocatedChunks >= 0) {
        // A full volume gets no new chunk: its chunks' free inodes are all there is.
        const std::int64_t chunks = inodes->freeInAllocatedChunks + 64;
        entriesLeft_ = entriesLeft_ < 0 ? chunks : std::min(entriesLeft_, chunks);
    }
    return sweepAll();
}

SweepEnd MetadataSweep::sweepAll() {
    for (;;) {
        if (const std::optional<SweepEnd> end = makeDirectory()) return *end;
        while (directories_.back().files() < filesPerDirectory) {
            if (const std::optional<SweepEnd> end = makeFile(directories_.back())) return *end;
        }
    }
}

void MetadataSweep::placeEarly() {
    const std::optional<platform::OnceUsedInodes> inodes = platform::onceUsedInodes(plan_.directory);
    if (!inodes || inodes->filesPerFlexGroup.empty()) return;
    // Where the folder cannot be made, the sweep's beginning tells why.
    if (!footprint_.makeFolder()) return;
    countedBeforePlacement_ = *inodes;
    placed_ = placeFor(*inodes, std::chrono::steady_clock::now() +
                                    std::chrono::seconds(plan_.metadataSecondsAtMost));
    // A failure to make one is told by the sweep, which meets it again.
    failure_.reset();
}

std::map<std::int64_t, PlacedDirectory> MetadataSweep::placeFor(const platform::OnceUsedInodes& inodes,
                                                              std::chrono::steady_clock::time_point deadline) {
    const auto makeOwn = [this]() -> std::optional<std::wstring> {
        if (makeDirectory()) return std::nullopt;
        return directories_.back().path;
    };
    const auto removeOwn = [this](const std::wstring& path) {
        if (!platform::removeDirectory(path)) return;
        std::erase_if(directories_, [&path](const Directory& directory) { return directory.path == path; });
    };
    return placeDirectories(inodes, platform::volumeRoot(plan_.directory), footprint_.folder(), deadline,
                            makeOwn, removeOwn);
}

SweepEnd MetadataSweep::sweepOnceUsed(const platform::OnceUsedInodes& found) {
    entriesLeft_ = -1;
    const std::map<std::int64_t, PlacedDirectory> placed = placed_ ? *placed_ : placeFor(found, deadline_);
    if (failure_) return SweepEnd::Failed;
    // What the sweep's own directories took is counted again, and no group counts more
    // than before they were placed: a directory placed in a group whose inodes had never
    // been handed out, and whose table the kernel has not zeroed yet, makes the whole
    // table count, though it holds only what it held before.
    const platform::OnceUsedInodes& before = countedBeforePlacement_ ? *countedBeforePlacement_ : found;
    const platform::OnceUsedInodes inodes = platform::onceUsedInodes(footprint_.folder()).value_or(found);
    std::int64_t unreached = 0;
    std::optional<SweepEnd> end;
    for (std::size_t group = 0; group < inodes.filesPerFlexGroup.size(); ++group) {
        const std::int64_t wanted =
            group < before.filesPerFlexGroup.size()
                ? std::min(inodes.filesPerFlexGroup[group], before.filesPerFlexGroup[group])
                : inodes.filesPerFlexGroup[group];
        const auto where = placed.find(static_cast<std::int64_t>(group));
        if (wanted <= 0) continue;
        if (end || where == placed.end()) {
            unreached += wanted;
            continue;
        }
        Directory* directory = nullptr;
        for (Directory& own : directories_) {
            if (own.path == where->second.path) directory = &own;
        }
        if (!directory) directory = &directories_.emplace_back(Directory{where->second.path, false, {}, 0});
        const std::int64_t before = directory->files();
        end = fillDirectory(*directory, wanted);
        unreached += wanted - (directory->files() - before);
    }
    unreachedInodes_ = unreached;
    observer_.sweptFiles(files_);
    return end.value_or(SweepEnd::Refused);
}

std::optional<SweepEnd> MetadataSweep::fillDirectory(Directory& directory, std::int64_t files) {
    for (std::int64_t made = 0; made < files; ++made) {
        if (std::optional<SweepEnd> end = makeFile(directory)) {
            // This group's inodes are all taken: on to the next group.
            if (*end == SweepEnd::Refused && limit_ == MetadataLimit::None && !failure_) return std::nullopt;
            return end;
        }
    }
    return std::nullopt;
}

std::optional<SweepEnd> MetadataSweep::makeDirectory() {
    const std::wstring path = ownDirectoryPath(ownDirectories_);
    if (const platform::Result made = platform::makeDirectory(path); !made) {
        return endAfterRefusal(RunOperation::Create, path, made.error());
    }
    ++ownDirectories_;
    directories_.push_back(Directory{path, true, {}, 0});
    return std::nullopt;
}

std::optional<platform::Result> MetadataSweep::createFile(Directory& directory, std::wstring& path) {
    if (nameless_ && unnamedLeft_ > 0) {
        platform::KeptFile kept;
        // Only its directory counts where a file can have no name at all (Linux), and
        // it stands for the file in what is told.
        path = directory.path;
        const platform::Result made = platform::createUnnamedEntry(
            platform::withClosingSeparator(directory.path) + L"u" + std::to_wstring(directory.unnamed.size()),
            kept);
        if (made) {
            directory.unnamed.push_back(std::move(kept));
            --unnamedLeft_;
            return made;
        }
        // A directory of the volume's that takes no file (its owner's attributes forbid
        // it) is passed over, as one where no name may be given.
        if (!directory.own && platform::refusedByPermission(made.error())) return std::nullopt;
        // Every file held open takes a handle: the rest of the sweep names its files,
        // and a few of those held are let go to leave the handles that making a named
        // file takes (their inodes are free again, for the named files).
        if (!platform::outOfFileHandles(made.error())) return made;
        nameless_ = false;
        giveBackHandles(handlesForNamedFiles);
    }
    if (!directory.own) return std::nullopt;
    path = filePath(directory, directory.named);
    const platform::Result made = form_.linkTargetBytes > 0
                                      ? platform::createSweepLink(path, form_.linkTargetBytes)
                                      : platform::createSmallFile(path, nullptr, 0);
    if (made) ++directory.named;
    return made;
}

void MetadataSweep::giveBackHandles(int handles) {
    for (auto own = directories_.rbegin(); own != directories_.rend() && handles > 0; ++own) {
        for (; handles > 0 && !own->unnamed.empty(); --handles) own->unnamed.pop_back();
    }
}

std::optional<SweepEnd> MetadataSweep::makeFile(Directory& directory) {
    if (const std::optional<SweepEnd> end = limitReached()) return end;
    std::wstring path;
    const std::optional<platform::Result> made = createFile(directory, path);
    // No name may be given in a directory of the volume's: the rest of its group stays.
    if (!made) return SweepEnd::Refused;
    if (!*made) return endAfterRefusal(RunOperation::Create, path, made->error());
    ++files_;
    if (files_ % reportEvery == 0) observer_.sweptFiles(files_);
    return std::nullopt;
}

// A full volume (no inode, no record, no block for a directory) is the sweep's goal.
std::optional<SweepEnd> MetadataSweep::endAfterRefusal(RunOperation operation,
                                                       const std::wstring& path,
                                                       platform::SystemError error) {
    observer_.sweptFiles(files_);
    if (platform::failureKindOf(error) == platform::FailureKind::VolumeFull) return SweepEnd::Refused;
    failure_ = RunFailure{operation, error, path};
    return SweepEnd::Failed;
}

std::optional<SweepEnd> MetadataSweep::limitReached() {
    const std::optional<SweepEnd> end = limitOrStop();
    // What a limit left untaken: where the volume's records tell nothing better, every
    // free inode it counts.
    if (end == SweepEnd::Limit && unreachedInodes_ < 0) {
        const std::optional<platform::VolumeSpace> space = platform::volumeSpace(footprint_.folder());
        if (space && space->freeEntries >= 0) unreachedInodes_ = space->freeEntries;
    }
    return end;
}

std::optional<SweepEnd> MetadataSweep::limitOrStop() {
    if (entriesLeft_ >= 0 && files_ >= entriesLeft_) {
        observer_.sweptFiles(files_);
        return SweepEnd::Refused;
    }
    if (files_ >= plan_.metadataFilesAtMost) {
        limit_ = MetadataLimit::Files;
    } else if (files_ % checkEvery != 0) {
        return std::nullopt;
    } else {
        return timeOrStop();
    }
    observer_.sweptFiles(files_);
    return SweepEnd::Limit;
}

std::optional<SweepEnd> MetadataSweep::timeOrStop() {
    if (observer_.takeStopRequest()) return SweepEnd::Stopped;
    if (std::chrono::steady_clock::now() < deadline_) return std::nullopt;
    limit_ = MetadataLimit::Time;
    observer_.sweptFiles(files_);
    return SweepEnd::Limit;
}

std::optional<SweepEnd> MetadataSweep::touchAll(bool alternate, std::int64_t& touched) {
    const auto touchedOne = [&](const platform::Result& changed, const std::wstring& path)
        -> std::optional<SweepEnd> {
        if (!changed) {
            failure_ = RunFailure{RunOperation::Write, changed.error(), path};
            return SweepEnd::Failed;
        }
        return ++touched % checkEvery == 0 ? timeOrStop() : std::nullopt;
    };
    for (const Directory& directory : directories_) {
        for (const platform::KeptFile& kept : directory.unnamed) {
            const platform::Result changed = platform::touchRecord(kept, alternate);
            if (const std::optional<SweepEnd> end = touchedOne(changed, directory.path)) return end;
        }
        for (std::int64_t file = 0; file < directory.named; ++file) {
            const std::wstring path = filePath(directory, file);
            if (const std::optional<SweepEnd> end = touchedOne(platform::touchRecord(path, alternate), path)) {
                return end;
            }
        }
    }
    return std::nullopt;
}

std::optional<SweepEnd> MetadataSweep::cycleJournal() {
    const std::wstring& folder = footprint_.folder();
    // Zeroed by the journal phase: nothing to go round.
    if (files_ == 0 || platform::journalFacts(folder).zeroable) return std::nullopt;
    const std::optional<platform::JournalPosition> start = platform::journalPosition(folder);
    if (!start) return std::nullopt;
    // Round once: the next round, at least as far into the journal as at the start.
    const platform::JournalPosition goal{start->rounds + 1, start->offsetBytes};
    platform::JournalPosition reached = *start;
    std::int64_t touched = 0;
    for (bool alternate = true;; alternate = !alternate) {
        if (const std::optional<SweepEnd> end = touchAll(alternate, touched)) return end;
        if (const platform::Result flushed = platform::flushVolume(folder); !flushed) {
            failure_ = RunFailure{RunOperation::Flush, flushed.error(), folder};
            return SweepEnd::Failed;
        }
        if (const std::optional<SweepEnd> end = timeOrStop()) return end;
        if (journalGoneRound_) return std::nullopt;
        const std::optional<platform::JournalPosition> now = platform::journalPosition(folder);
        // A journal that no longer moves: nothing more to gain.
        if (!now || *now == reached) return std::nullopt;
        // Round once more past the goal: the position is told in whole blocks per
        // transaction (ext4), a little short of what was logged.
        journalGoneRound_ = *now >= goal;
        reached = *now;
    }
}

std::wstring MetadataSweep::ownDirectoryPath(std::size_t number) const {
    return footprint_.folder() + platform::pathSeparator() + L"d" + std::to_wstring(number);
}

std::wstring MetadataSweep::filePath(const Directory& directory, std::int64_t file) const {
    std::wstring name = std::to_wstring(file) + L'.';
    name.resize(std::max(nameLength, name.size()), L'x');
    return platform::withClosingSeparator(directory.path) + name;
}

void MetadataSweep::removeAll(std::vector<RunFailure>& notRemoved,
                              const std::function<void()>& removedOne) {
    if (directories_.empty()) return;
    // What was freed before (the fill files) is committed first: a file system whose
    // records the sweep filled (btrfs) then removes the sweep's files several times
    // faster than while it still counts that space as taken.
    static_cast<void>(platform::flushVolume(footprint_.folder()));
    // By name, with no listing to read; a directory that will not go then is taken
    // down entry by entry, and what stays is told.
    for (Directory& directory : directories_) {
        // Their closing is their removal.
        while (!directory.unnamed.empty()) {
            directory.unnamed.pop_back();
            removedOne();
        }
        for (std::int64_t file = 0; file < directory.named; ++file) {
            static_cast<void>(platform::removeFile(filePath(directory, file)));
            removedOne();
        }
        // A directory of the volume's own stays, as it was.
        if (directory.own && !platform::removeDirectory(directory.path)) {
            removeTree(directory.path, notRemoved);
        }
    }
    directories_.clear();
}
