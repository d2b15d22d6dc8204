#include "engine/metadata_sweep.h"

#include <algorithm>
#include <limits>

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

SweepEnd MetadataSweep::run(const std::optional<platform::VolumeSpace>& space,
                            std::int64_t unnamedAtMost) {
    // More files than the volume counts free entries for find nothing more to take
    // (where that count follows the free clusters, as on FAT, it ends the sweep long
    // before a refusal would).
    entriesLeft_ = space ? entriesWorthMaking(*space) : -1;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(plan_.metadataSecondsAtMost);
    if (const platform::Result made = footprint_.makeFolder(); !made) {
        if (const std::optional<SweepEnd> end =
                endAfterRefusal(RunOperation::Create, footprint_.folder(), made.error())) {
            return *end;
        }
    }
    unnamedLeft_ = unnamedAtMost < 0 ? std::numeric_limits<std::int64_t>::max() : unnamedAtMost;
    nameless_ = unnamedLeft_ > 0 && platform::unnamedFilesWork(footprint_.folder());
    for (;;) {
        if (const std::optional<SweepEnd> end = makeDirectory()) return *end;
        while (directories_.back().files() < filesPerDirectory) {
            if (const std::optional<SweepEnd> end = makeFile()) return *end;
        }
    }
}

std::optional<SweepEnd> MetadataSweep::makeDirectory() {
    const std::wstring path = directoryPath(directories_.size());
    if (const platform::Result made = platform::makeDirectory(path); !made) {
        return endAfterRefusal(RunOperation::Create, path, made.error());
    }
    directories_.emplace_back();
    return std::nullopt;
}

platform::Result MetadataSweep::createFile(Directory& directory, std::wstring& path) {
    const std::size_t index = directories_.size() - 1;
    if (nameless_ && unnamedLeft_ > 0) {
        platform::KeptFile kept;
        // Only its directory counts where a file can have no name at all (Linux).
        path = directoryPath(index) + platform::pathSeparator() + L"u" +
               std::to_wstring(directory.unnamed.size());
        const platform::Result made = platform::createUnnamedEntry(path, kept);
        if (made) {
            directory.unnamed.push_back(std::move(kept));
            --unnamedLeft_;
            return made;
        }
        // Every file held open takes a handle: the rest of the sweep names its files.
        if (!platform::outOfFileHandles(made.error())) return made;
        nameless_ = false;
    }
    path = filePath(index, directory.named);
    const platform::Result made = platform::createSmallFile(path, nullptr, 0);
    if (made) ++directory.named;
    return made;
}

std::optional<SweepEnd> MetadataSweep::makeFile() {
    if (const std::optional<SweepEnd> end = limitReached()) return end;
    std::wstring path;
    if (const platform::Result made = createFile(directories_.back(), path); !made) {
        return endAfterRefusal(RunOperation::Create, path, made.error());
    }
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
    for (std::size_t index = 0; index < directories_.size(); ++index) {
        const Directory& directory = directories_[index];
        for (const platform::KeptFile& kept : directory.unnamed) {
            const platform::Result changed = platform::touchRecord(kept, alternate);
            if (const std::optional<SweepEnd> end = touchedOne(changed, directoryPath(index))) return end;
        }
        for (std::int64_t file = 0; file < directory.named; ++file) {
            const std::wstring path = filePath(index, file);
            if (const std::optional<SweepEnd> end = touchedOne(platform::touchRecord(path, alternate), path)) {
                return end;
            }
        }
    }
    return std::nullopt;
}

std::optional<SweepEnd> MetadataSweep::cycleJournal() {
    const std::wstring& folder = footprint_.folder();
    const std::optional<platform::JournalPosition> start = platform::journalPosition(folder);
    if (!start || files_ == 0) return std::nullopt;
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
        const std::optional<platform::JournalPosition> now = platform::journalPosition(folder);
        // A journal that no longer moves: nothing more to gain.
        if (!now || *now >= goal || *now == reached) return std::nullopt;
        reached = *now;
    }
}

std::wstring MetadataSweep::directoryPath(std::size_t directory) const {
    return footprint_.folder() + platform::pathSeparator() + L"d" + std::to_wstring(directory);
}

std::wstring MetadataSweep::filePath(std::size_t directory, std::int64_t file) const {
    std::wstring name = std::to_wstring(file) + L'.';
    name.resize(std::max(nameLength, name.size()), L'x');
    return directoryPath(directory) + platform::pathSeparator() + name;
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
    for (std::size_t index = 0; index < directories_.size(); ++index) {
        Directory& directory = directories_[index];
        // Their closing is their removal.
        while (!directory.unnamed.empty()) {
            directory.unnamed.pop_back();
            removedOne();
        }
        for (std::int64_t file = 0; file < directory.named; ++file) {
            static_cast<void>(platform::removeFile(filePath(index, file)));
            removedOne();
        }
        if (!platform::removeDirectory(directoryPath(index))) removeTree(directoryPath(index), notRemoved);
    }
    directories_.clear();
}
