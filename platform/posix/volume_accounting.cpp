// What a volume keeps back from writers, read from the file system itself, and the
// release of ext4's reserved clusters for a moment (Linux).
#include "platform/volume_accounting.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fsmap.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace platform {

using posix::Descriptor;
using posix::openRetryingInterrupts;

namespace {

// The whole of a small file (a setting, a record); false with errno set.
bool readSmallFile(const std::string& path, std::string& text) {
    const Descriptor file = openRetryingInterrupts(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.valid()) return false;
    text.clear();
    char piece[512];
    for (;;) {
        const ssize_t got = ::read(file.get(), piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(piece, static_cast<std::size_t>(got));
        if (text.size() > 65536) {
            errno = EFBIG;
            return false;
        }
    }
}

// Writes all of `text` at the start of the open file; 0 or the errno.
int writeWhole(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::pwrite(descriptor, text.data() + done, text.size() - done,
                                         static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : EIO;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Sets a setting's file to `value`; 0 or the errno.
int writeSetting(const std::string& path, const std::string& value) {
    const Descriptor setting = openRetryingInterrupts(path.c_str(), O_WRONLY | O_NOFOLLOW);
    if (!setting.valid()) return errno;
    return writeWhole(setting.get(), value);
}

#ifdef __linux__

// The kernel's name of the block device that holds `path` ("loop3", "sda1", "dm-0"),
// as /sys/fs/ext4 names its folders; empty where there is none.
std::string blockDeviceName(const std::string& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return {};
    const std::string link = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                             std::to_string(minor(status.st_dev));
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    const std::string device(target, static_cast<std::size_t>(length));
    return device.substr(device.find_last_of('/') + 1);
}

std::string ext4SettingOf(const std::string& device) {
    return "/sys/fs/ext4/" + device + "/reserved_clusters";
}

// --- XFS ---
// The free blocks by XFS's own accounting: the free extents of its allocation groups,
// among them those it keeps for its trees (the groups' reservations) and for its own
// transactions, which its free-block count (statfs) leaves out and no file write gets.
// Read from the file system's map of its space (any user may read it), not from the
// groups' geometry, whose free count leaves the reservations out as statfs does.
std::optional<std::int64_t> xfsFreeBytes(const std::string& path) {
    const Descriptor directory = openRetryingInterrupts(path.c_str(), O_RDONLY);
    if (!directory.valid()) return std::nullopt;
    constexpr unsigned recordsPerCall = 256;
    const std::size_t size = sizeof(fsmap_head) + recordsPerCall * sizeof(fsmap);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
    auto* head = reinterpret_cast<fsmap_head*>(buffer.get());
    head->fmh_count = recordsPerCall;
    // The whole volume: from the lowest key to the highest.
    head->fmh_keys[1].fmr_device = std::numeric_limits<std::uint32_t>::max();
    head->fmh_keys[1].fmr_flags = std::numeric_limits<std::uint32_t>::max();
    head->fmh_keys[1].fmr_physical = std::numeric_limits<std::uint64_t>::max();
    head->fmh_keys[1].fmr_owner = std::numeric_limits<std::uint64_t>::max();
    head->fmh_keys[1].fmr_offset = std::numeric_limits<std::uint64_t>::max();
    std::int64_t freeBytes = 0;
    for (;;) {
        if (::ioctl(directory.get(), FS_IOC_GETFSMAP, head) != 0) return std::nullopt;
        if (head->fmh_entries == 0) break;
        for (unsigned i = 0; i < head->fmh_entries; ++i) {
            if (head->fmh_recs[i].fmr_owner == FMR_OWN_FREE) {
                freeBytes += static_cast<std::int64_t>(head->fmh_recs[i].fmr_length);
            }
        }
        const fsmap& last = head->fmh_recs[head->fmh_entries - 1];
        if ((last.fmr_flags & FMR_OF_LAST) != 0) break;
        head->fmh_keys[0] = last;  // the next call goes on after the last record
    }
    return freeBytes;
}

#endif  // __linux__

// --- the record of a released setting ---
// Kept outside every volume, in memory (a restart resets the settings too), readable
// by the administrator alone: one file per device, made whole before it gets its name.

constexpr char recordDirectory[] = "/run/vellumite";
constexpr char recordPrefix[] = "held-back-";

// When a process began (clock ticks since boot, /proc/<pid>/stat's 22nd field): with
// its identifier, it names one process even after identifiers come round again. 0
// where it cannot be read.
unsigned long long processStart(pid_t process) {
    std::string stat;
    if (!readSmallFile("/proc/" + std::to_string(process) + "/stat", stat)) return 0;
    // The command's name, in parentheses, may hold anything: the fields follow its end.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

bool stillRuns(pid_t process, unsigned long long started) {
    if (process <= 0) return false;
    if (::kill(process, 0) != 0 && errno != EPERM) return false;
    const unsigned long long now = processStart(process);
    return started == 0 || now == 0 || now == started;
}

struct Record {
    pid_t process = 0;
    unsigned long long started = 0;
    std::string setting;
    std::string value;
};

std::string recordText(const Record& record) {
    return "process " + std::to_string(record.process) + " " + std::to_string(record.started) +
           "\nsetting " + record.setting + "\nvalue " + record.value + "\n";
}

std::optional<Record> parseRecord(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    std::string line;
    bool process = false;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space);
        const std::string rest = line.substr(space + 1);
        if (key == "process") {
            std::istringstream numbers(rest);
            long long identifier = 0;
            process = static_cast<bool>(numbers >> identifier >> record.started);
            record.process = static_cast<pid_t>(identifier);
        } else if (key == "setting") {
            record.setting = rest;
        } else if (key == "value") {
            record.value = rest;
        }
    }
    // A record names only the setting it may put back: nothing else is written from it.
    const std::string settingsFolder = "/sys/fs/ext4/";
    const std::string settingName = "/reserved_clusters";
    const bool settingFits =
        record.setting.compare(0, settingsFolder.size(), settingsFolder) == 0 &&
        record.setting.size() > settingsFolder.size() + settingName.size() &&
        record.setting.compare(record.setting.size() - settingName.size(), settingName.size(),
                               settingName) == 0 &&
        record.setting.find("..") == std::string::npos;
    if (!process || !settingFits || !allDigits(record.value)) return std::nullopt;
    return record;
}

void syncRecordDirectory() {
    const Descriptor directory = openRetryingInterrupts(recordDirectory, O_RDONLY | O_DIRECTORY);
    if (directory.valid()) ::fsync(directory.get());
}

// The record folder, the administrator's alone; 0 or the errno.
int prepareRecordDirectory() {
    if (::mkdir(recordDirectory, 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat status{};
    if (::lstat(recordDirectory, &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return EPERM;
    if ((status.st_mode & 077) != 0 && ::chmod(recordDirectory, 0700) != 0) return errno;
    return 0;
}

// Writes the record under a name of this process's, flushes it, and only then gives it
// its own name, which fails (EEXIST) where another record has it; 0 or the errno.
int placeRecord(const std::string& path, const std::string& device, const std::string& text) {
    const std::string temporary = std::string(recordDirectory) + "/." + recordPrefix + device +
                                  "." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    int error = 0;
    {
        const Descriptor file = openRetryingInterrupts(
            temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!file.valid()) return errno;
        error = writeWhole(file.get(), text);
        if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    }
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temporary.c_str());
    if (error == 0) syncRecordDirectory();
    return error;
}

// Puts back the setting of a record whose process is gone, and removes the record.
// A setting gone with its volume (unmounted) has nothing to put back.
void repairRecord(const std::string& path, const Record& record) {
    const int error = writeSetting(record.setting, record.value);
    if (error == 0 || error == ENOENT) {
        ::unlink(path.c_str());
        syncRecordDirectory();
    }
}

Result failure(int error) { return Result::failure({error}); }

}  // namespace

std::vector<UnreachedSpace> unreachedSpace(const std::wstring& directory) {
    std::vector<UnreachedSpace> items;
    std::string path;
    struct statvfs volume{};
    if (!posix::toSystemBytes(directory, path) || ::statvfs(path.c_str(), &volume) != 0) {
        return items;
    }
    const auto unit = static_cast<std::int64_t>(volume.f_frsize ? volume.f_frsize : volume.f_bsize);
    const auto add = [&items, unit](std::int64_t bytes, const char* reason, bool releasable) {
        if (bytes >= unit && unit > 0) items.push_back({bytes, reason, releasable});
    };
    const bool privileged = ::geteuid() == 0;
    const auto freeBlocks = static_cast<std::int64_t>(volume.f_bfree);
    const std::int64_t freeBytes = freeBlocks * unit;
    const std::int64_t availableBytes = static_cast<std::int64_t>(volume.f_bavail) * unit;
    // Whether the free blocks beyond the available ones are the administrator's reserve.
    // On Linux only the ext file systems keep one; btrfs, for one, counts the free space
    // of its metadata there, which no file write gets, the administrator's neither.
    bool rootReserve = true;
    // ext4's reserved clusters: among statfs's free blocks, held back from every writer.
    std::int64_t heldBytes = 0;
#ifdef __linux__
    struct statfs kind{};
    if (::statfs(path.c_str(), &kind) != 0) return items;
    rootReserve = kind.f_type == EXT4_SUPER_MAGIC;
    if (kind.f_type == EXT4_SUPER_MAGIC) {
        // In blocks of the file system (with bigalloc, a cluster is larger).
        const std::string setting = ext4SettingOf(blockDeviceName(path));
        std::string value;
        if (readSmallFile(setting, value) && allDigits(trimmed(value))) {
            const std::int64_t clusters = std::strtoll(trimmed(value).c_str(), nullptr, 10);
            heldBytes = std::min(clusters * static_cast<std::int64_t>(kind.f_bsize), freeBytes);
            add(heldBytes, "held back by ext4", privileged && ::access(setting.c_str(), W_OK) == 0);
        }
    }
#endif
    // The administrator may write what the file system keeps for it; anyone else is
    // refused those blocks.
    const std::int64_t reserveBytes = freeBytes - heldBytes - availableBytes;
    const bool keptForAdministrator = rootReserve && !privileged && reserveBytes > 0;
    if (keptForAdministrator) add(reserveBytes, "kept for the administrator", false);
    // Read when the writes were refused: whatever the file system still calls free for
    // this process was free by its count, yet no write took it.
    add(keptForAdministrator ? availableBytes : freeBytes - heldBytes, "refused by the file system",
        false);
#ifdef __linux__
    if (kind.f_type == XFS_SUPER_MAGIC) {
        if (const auto xfsFree = xfsFreeBytes(path)) {
            add(*xfsFree - freeBytes, "kept by XFS for its own trees", false);
        }
    }
#endif
    return items;
}

Result HeldBackRelease::engage([[maybe_unused]] const std::wstring& directory) {
    if (engaged()) {
        if (Result restored = restore(); !restored) return restored;
    }
#ifdef __linux__
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return failure(EINVAL);
    struct statfs kind{};
    if (::statfs(path.c_str(), &kind) != 0) return failure(errno);
    const std::string device = blockDeviceName(path);
    if (kind.f_type != EXT4_SUPER_MAGIC || device.empty()) return failure(ENOTSUP);
    Record record;
    record.setting = ext4SettingOf(device);
    if (::access(record.setting.c_str(), F_OK) != 0) return failure(ENOTSUP);
    // Only who may write the setting goes on (the system says why not: EACCES).
    const Descriptor setting = openRetryingInterrupts(record.setting.c_str(), O_RDWR | O_NOFOLLOW);
    if (!setting.valid()) return failure(errno);
    if (const int error = prepareRecordDirectory(); error != 0) return failure(error);
    const std::string recordPath = std::string(recordDirectory) + "/" + recordPrefix + device;
    // A record of an earlier run: put back first, so that the value read below is the
    // volume's own and not that run's 0; a record of a run still going is its release.
    if (std::string text; readSmallFile(recordPath, text)) {
        const auto earlier = parseRecord(text);
        if (earlier && stillRuns(earlier->process, earlier->started)) return failure(EBUSY);
        if (earlier) repairRecord(recordPath, *earlier);
    }
    std::string value;
    if (!readSmallFile(record.setting, value)) return failure(errno);
    record.value = trimmed(value);
    if (!allDigits(record.value)) return failure(EINVAL);
    record.process = ::getpid();
    record.started = processStart(record.process);
    // No release without its record: should this process be killed, the next run finds
    // what to put back.
    if (const int error = placeRecord(recordPath, device, recordText(record)); error != 0) {
        return failure(error == EEXIST ? EBUSY : error);
    }
    if (const int error = writeWhole(setting.get(), "0"); error != 0) {
        ::unlink(recordPath.c_str());
        return failure(error);
    }
    settingPath_ = record.setting;
    originalValue_ = record.value;
    recordPath_ = recordPath;
    return {};
#else
    return failure(ENOTSUP);
#endif
}

Result HeldBackRelease::restore() {
    if (!engaged()) return {};
    const int error = writeSetting(settingPath_, originalValue_);
    // A setting gone with its volume went back to the volume's default with it. Any
    // other failure keeps the record: a later restore(), or the next run, puts it back.
    if (error != 0 && error != ENOENT) return failure(error);
    ::unlink(recordPath_.c_str());
    settingPath_.clear();
    originalValue_.clear();
    recordPath_.clear();
    return {};
}

void repairHeldBackSpace() {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(recordDirectory), ::closedir);
    if (!folder) return;
    const std::string prefix = recordPrefix;
    const std::string temporaryPrefix = "." + prefix;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const std::string path = std::string(recordDirectory) + "/" + name;
        if (name.compare(0, prefix.size(), prefix) == 0) {
            std::string text;
            if (!readSmallFile(path, text)) continue;
            const auto record = parseRecord(text);
            if (record && !stillRuns(record->process, record->started)) repairRecord(path, *record);
        } else if (name.compare(0, temporaryPrefix.size(), temporaryPrefix) == 0) {
            // A record that never got its name: nothing was released after it.
            const std::string owner = name.substr(name.find_last_of('.') + 1);
            if (allDigits(owner) && !stillRuns(static_cast<pid_t>(std::stol(owner)), 0)) {
                ::unlink(path.c_str());
            }
        }
    }
}

std::optional<JournalPosition> journalPosition(const std::wstring& directory) {
#ifdef __linux__
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return std::nullopt;
    const std::string device = blockDeviceName(path);
    std::string head;
    // "cycle:block", the block in units of 512 bytes.
    if (device.empty() || !readSmallFile("/sys/fs/xfs/" + device + "/log/log_head_lsn", head)) {
        return std::nullopt;
    }
    head = trimmed(head);
    const std::size_t colon = head.find(':');
    if (colon == std::string::npos || !allDigits(head.substr(0, colon)) ||
        !allDigits(head.substr(colon + 1))) {
        return std::nullopt;
    }
    return JournalPosition{std::stoll(head.substr(0, colon)), std::stoll(head.substr(colon + 1)) * 512};
#else
    static_cast<void>(directory);
    return std::nullopt;
#endif
}

}  // namespace platform
