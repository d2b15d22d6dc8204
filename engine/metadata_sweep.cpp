#include "engine/metadata_sweep.h"

#include <algorithm>

#include "platform/volume_accounting.h"

namespace {

const std::wstring runFolderPrefix = L"vellumite-sweep.";
const std::wstring heldBackFilePrefix = L"vellumite-held-back.";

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

// The process named by one of a run's entries, "<prefix><process>".
std::optional<std::int64_t> processOfEntry(const std::wstring& name, const std::wstring& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::wstring digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        return std::nullopt;
    }
    return std::stoll(digits);
}

// Removes `path` and all in it, depth first; failures are gathered.
void removeTree(const std::wstring& path, std::vector<RunFailure>& failures) {
    const platform::DirectoryListing listing = platform::listDirectory(path);
    for (const platform::ListedEntry& listed : listing.entries) {
        const std::wstring entry = path + platform::pathSeparator() + listed.name;
        // A link goes as a link: what it points to is never taken.
        if (listed.isDirectory) {
            removeTree(entry, failures);
        } else if (const platform::Result removed = platform::removeFile(entry); !removed) {
            failures.push_back({RunOperation::Remove, removed.error(), entry});
        }
    }
    if (const platform::Result removed = platform::removeDirectory(path); !removed) {
        failures.push_back({RunOperation::Remove, removed.error(), path});
    }
}

}  // namespace

std::wstring runFolderPath(const std::wstring& directory, std::int64_t processId) {
    return platform::withClosingSeparator(directory) + runFolderPrefix + std::to_wstring(processId);
}

std::wstring heldBackFilePath(const std::wstring& directory, std::int64_t processId) {
    return platform::withClosingSeparator(directory) + heldBackFilePrefix + std::to_wstring(processId);
}

std::vector<RunFailure> removeLeftoverRunFolders(const std::wstring& directory) {
    std::vector<RunFailure> failures;
    const std::wstring base = platform::withClosingSeparator(directory);
    for (const platform::ListedEntry& listed : platform::listDirectory(base).entries) {
        const std::wstring& name = listed.name;
        const std::optional<std::int64_t> folder = processOfEntry(name, runFolderPrefix);
        const std::optional<std::int64_t> process = folder ? folder : processOfEntry(name, heldBackFilePrefix);
        if (!process || *process == platform::currentProcessId() || platform::processRuns(*process)) {
            continue;
        }
        // Only what has the form the run gave it: a folder (never a link to one), or a file.
        if (listed.isDirectory != folder.has_value()) continue;
        if (folder) {
            removeTree(base + name, failures);
        } else if (const platform::Result removed = platform::removeFile(base + name); !removed) {
            failures.push_back({RunOperation::Remove, removed.error(), base + name});
        }
    }
    return failures;
}

std::int64_t sweepRoomBytes(const platform::VolumeSpace& space, const RunPlan& plan) {
    const std::int64_t worth = entriesWorthMaking(space);
    const std::int64_t entries =
        space.freeEntries < 0 ? 0 : std::min(worth, plan.metadataFilesAtMost);
    const std::int64_t room = std::clamp(entries * roomPerFile, roomAtLeast, roomAtMost);
    // A small volume keeps most of its space for the data phase.
    return std::min(room, std::max<std::int64_t>(space.freeBytes / 16, fillBlockBytes));
}

MetadataSweep::MetadataSweep(const RunPlan& plan, RunObserver& observer)
    : plan_(plan), observer_(observer),
      folder_(runFolderPath(plan.directory, platform::currentProcessId())) {}

platform::Result MetadataSweep::makeFolder() {
    if (folderMade_) return {};
    platform::Result made = platform::makeDirectory(folder_);
    if (!made) return made;
    folderMade_ = true;
    // Spread like the volume's top-level directories; where the file system cannot,
    // the sweep still takes what it finds free, only less evenly.
    static_cast<void>(platform::spreadSubdirectories(folder_));
    return {};
}

SweepEnd MetadataSweep::run(const std::optional<platform::VolumeSpace>& space) {
    // More files than the volume counts free entries for find nothing more to take
    // (where that count follows the free clusters, as on FAT, it ends the sweep long
    // before a refusal would).
    entriesLeft_ = space ? entriesWorthMaking(*space) : -1;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(plan_.metadataSecondsAtMost);
    if (const platform::Result made = makeFolder(); !made) {
        if (const std::optional<SweepEnd> end = endAfterRefusal(RunOperation::Create, folder_, made.error())) {
            return *end;
        }
    }
    for (;;) {
        if (const std::optional<SweepEnd> end = makeDirectory()) return *end;
        while (filesIn_.back() < filesPerDirectory) {
            if (const std::optional<SweepEnd> end = makeFile()) return *end;
        }
    }
}

std::optional<SweepEnd> MetadataSweep::makeDirectory() {
    const std::wstring path = directoryPath(filesIn_.size());
    if (const platform::Result made = platform::makeDirectory(path); !made) {
        return endAfterRefusal(RunOperation::Create, path, made.error());
    }
    filesIn_.push_back(0);
    return std::nullopt;
}

std::optional<SweepEnd> MetadataSweep::makeFile() {
    if (const std::optional<SweepEnd> end = limitReached()) return end;
    const std::size_t directory = filesIn_.size() - 1;
    const std::wstring path = filePath(directory, filesIn_.back());
    if (const platform::Result made = platform::createSmallFile(path, nullptr, 0); !made) {
        return endAfterRefusal(RunOperation::Create, path, made.error());
    }
    ++filesIn_.back();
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

std::optional<SweepEnd> MetadataSweep::cycleJournal() {
    const std::optional<platform::JournalPosition> start = platform::journalPosition(folder_);
    if (!start || files_ == 0) return std::nullopt;
    // Round once: the next round, at least as far into the journal as at the start.
    const platform::JournalPosition goal{start->rounds + 1, start->offsetBytes};
    platform::JournalPosition reached = *start;
    std::int64_t touched = 0;
    for (bool alternate = true;; alternate = !alternate) {
        for (std::size_t directory = 0; directory < filesIn_.size(); ++directory) {
            for (std::int64_t file = 0; file < filesIn_[directory]; ++file) {
                if (++touched % checkEvery == 0) {
                    if (const std::optional<SweepEnd> end = timeOrStop()) return end;
                }
                const std::wstring path = filePath(directory, file);
                if (const platform::Result changed = platform::touchRecord(path, alternate); !changed) {
                    failure_ = RunFailure{RunOperation::Write, changed.error(), path};
                    return SweepEnd::Failed;
                }
            }
        }
        if (const platform::Result flushed = platform::flushVolume(folder_); !flushed) {
            failure_ = RunFailure{RunOperation::Flush, flushed.error(), folder_};
            return SweepEnd::Failed;
        }
        const std::optional<platform::JournalPosition> now = platform::journalPosition(folder_);
        // A journal that no longer moves: nothing more to gain.
        if (!now || *now >= goal || *now == reached) return std::nullopt;
        reached = *now;
    }
}

std::wstring MetadataSweep::directoryPath(std::size_t directory) const {
    return folder_ + platform::pathSeparator() + L"d" + std::to_wstring(directory);
}

std::wstring MetadataSweep::filePath(std::size_t directory, std::int64_t file) const {
    std::wstring name = std::to_wstring(file) + L'.';
    name.resize(std::max(nameLength, name.size()), L'x');
    return directoryPath(directory) + platform::pathSeparator() + name;
}

void MetadataSweep::removeAll(std::vector<RunFailure>& notRemoved) {
    if (!folderMade_) return;
    // What was freed before (the fill files) is committed first: a file system whose
    // records the sweep filled (btrfs) then removes the sweep's files several times
    // faster than while it still counts that space as taken.
    static_cast<void>(platform::flushVolume(folder_));
    // By name first, with no listing to read; whatever is still there then (a file
    // that would not go, a held-back file whose removal failed) is tried again, and
    // told, as the folder is taken down.
    for (std::size_t directory = 0; directory < filesIn_.size(); ++directory) {
        for (std::int64_t file = 0; file < filesIn_[directory]; ++file) {
            static_cast<void>(platform::removeFile(filePath(directory, file)));
        }
        static_cast<void>(platform::removeDirectory(directoryPath(directory)));
    }
    const std::size_t failedBefore = notRemoved.size();
    removeTree(folder_, notRemoved);
    folderMade_ = notRemoved.size() > failedBefore;
}
