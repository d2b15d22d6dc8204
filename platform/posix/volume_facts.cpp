// What the dry run tells of a volume on Linux, read from the system without writing: the
// mount table, statfs, the file systems' own accounting (ext4's settings, XFS's space
// map, btrfs's space info) and the block device's counters in /sys.
#include "platform/volume_facts.h"

#include "platform/posix/block_device.h"
#include "platform/posix/small_files.h"
#include "platform/posix/utf8.h"
#include "platform/posix/xfs_free_space.h"
#include "platform/posix/descriptor.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform {

namespace {

constexpr std::int64_t mebibyte = 1048576;

// The line of the mount table for the file system that holds a path.
struct MountEntry {
    std::string fileSystem;
    std::string source;  // "/dev/loop3", "tmpfs"
};

// Undoes the mount table's escapes ("\040" for a blank).
std::string unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::string digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 &&
            digits.find_first_not_of("01234567") == std::string::npos) {
            text += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Whether `path` lies in the folder `mountPoint` (both absolute, without "..").
bool liesIn(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The mount of the path (/proc/self/mountinfo): the one of its device, or where the
// device numbers differ (a btrfs subvolume has numbers of its own), the innermost
// mount point that holds the path.
std::optional<MountEntry> mountOf(const std::string& path) {
#ifdef __linux__
    struct stat status{};
    char resolved[PATH_MAX];
    if (::stat(path.c_str(), &status) != 0 || !::realpath(path.c_str(), resolved)) return std::nullopt;
    const std::string device =
        std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::optional<MountEntry> innermost;
    std::size_t innermostLength = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint)) continue;
        // The optional fields end at "-"; the file system and the source follow.
        std::string field;
        while (fields >> field && field != "-") {
        }
        MountEntry entry;
        if (!(fields >> entry.fileSystem >> entry.source)) continue;
        entry.source = unescaped(entry.source);
        if (numbers == device) return entry;
        mountPoint = unescaped(mountPoint);
        if (liesIn(resolved, mountPoint) && mountPoint.size() >= innermostLength) {
            innermost = entry;
            innermostLength = mountPoint.size();
        }
    }
    return innermost;
#else
    (void)path;
    return std::nullopt;
#endif
}

// The device's folder in /sys (/sys/dev/block/MAJOR:MINOR) for a block device path;
// empty where the source is none.
std::string sysfsFolderOf(const std::string& source) {
#ifdef __linux__
    struct stat status{};
    if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &status) != 0 ||
        !S_ISBLK(status.st_mode)) {
        return {};
    }
    return "/sys/dev/block/" + std::to_string(major(status.st_rdev)) + ":" +
           std::to_string(minor(status.st_rdev));
#else
    (void)source;
    return {};
#endif
}

// Where the path is on a mounted block device: the device and its folder in /sys.
struct BlockDevice {
    std::string path;
    std::string sysfs;
};

std::optional<BlockDevice> blockDeviceOf(const std::string& path) {
    const std::optional<MountEntry> mount = mountOf(path);
    if (!mount) return std::nullopt;
    std::string folder = sysfsFolderOf(mount->source);
    if (folder.empty()) return std::nullopt;
    return BlockDevice{mount->source, folder};
}

std::optional<std::string> systemPath(const std::wstring& directory) {
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return std::nullopt;
    return path;
}

#ifdef __linux__

std::optional<long> fileSystemKind(const std::string& path) {
    struct statfs kind{};
    if (::statfs(path.c_str(), &kind) != 0) return std::nullopt;
    return static_cast<long>(kind.f_type);
}

// A whole number from a file of /sys, or nullopt.
std::optional<std::int64_t> numberIn(const std::string& file) {
    std::string text;
    if (!posix::readSmallFile(file, text) || !posix::allDigits(posix::trimmed(text))) {
        return std::nullopt;
    }
    return std::strtoll(posix::trimmed(text).c_str(), nullptr, 10);
}

// Whether a run of this process could keep the record of a released setting that the
// held-back release keeps in /run/vellumite (its own folder there, or a new one).
bool heldBackRecordPossible() {
    struct stat status{};
    if (::lstat("/run/vellumite", &status) == 0) {
        return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
               ::faccessat(AT_FDCWD, "/run/vellumite", W_OK, AT_EACCESS) == 0;
    }
    return ::faccessat(AT_FDCWD, "/run", W_OK, AT_EACCESS) == 0;
}

// ext4's reserved clusters (held back from every writer, root included), and the
// administrator's reserve, as the held-back phase reads them.
void forecastExt4(const std::string& path, const struct statvfs& volume, const struct statfs& kind,
                  KeptSpaceForecast& forecast) {
    const auto unit = static_cast<std::int64_t>(volume.f_frsize ? volume.f_frsize : volume.f_bsize);
    const std::int64_t freeBytes = static_cast<std::int64_t>(volume.f_bfree) * unit;
    const std::int64_t availableBytes = static_cast<std::int64_t>(volume.f_bavail) * unit;
    const bool privileged = ::geteuid() == 0;
    const std::string setting = posix::ext4ReservedClustersSetting(posix::blockDeviceName(path));
    std::int64_t heldBytes = 0;
    if (const auto clusters = numberIn(setting)) {
        heldBytes = std::min(*clusters * static_cast<std::int64_t>(kind.f_bsize), freeBytes);
        const bool releasable =
            privileged && ::faccessat(AT_FDCWD, setting.c_str(), W_OK, AT_EACCESS) == 0;
        if (releasable && heldBackRecordPossible()) {
            forecast.releasedBytes = heldBytes;
        } else if (heldBytes >= unit) {
            forecast.unreached.push_back({heldBytes, "held back by ext4", releasable});
            if (!privileged) forecast.administratorBytes += heldBytes;
        }
    }
    if (privileged) return;
    const std::int64_t reserveBytes = freeBytes - heldBytes - availableBytes;
    if (reserveBytes >= unit) {
        forecast.unreached.push_back({reserveBytes, "kept for the administrator", false});
        forecast.administratorBytes += reserveBytes;
    }
}

void forecastXfs(const std::string& path, const struct statvfs& volume, KeptSpaceForecast& forecast) {
    const auto unit = static_cast<std::int64_t>(volume.f_frsize ? volume.f_frsize : volume.f_bsize);
    const std::int64_t freeBytes = static_cast<std::int64_t>(volume.f_bfree) * unit;
    if (const auto xfsFree = posix::xfsFreeBytes(path); xfsFree && *xfsFree - freeBytes >= unit) {
        forecast.unreached.push_back({*xfsFree - freeBytes, "kept by XFS for its own trees", false});
    }
}

// How many copies a btrfs profile keeps of each block.
std::int64_t btrfsCopies(std::uint64_t flags) {
    if ((flags & BTRFS_BLOCK_GROUP_RAID1C4) != 0) return 4;
    if ((flags & BTRFS_BLOCK_GROUP_RAID1C3) != 0) return 3;
    if ((flags & (BTRFS_BLOCK_GROUP_DUP | BTRFS_BLOCK_GROUP_RAID1 | BTRFS_BLOCK_GROUP_RAID10)) != 0) {
        return 2;
    }
    return 1;
}

// btrfs counts as free, beside its data space, the unused room of its metadata and system
// chunks less its global reserve; no file write gets that. Once the data fills the
// volume, it is what the held-back phase finds free: the sweep's files are gone again by
// then, and the metadata room is what it is now.
void forecastBtrfs(const std::string& path, KeptSpaceForecast& forecast) {
    const posix::Descriptor directory = posix::openRetryingInterrupts(path.c_str(), O_RDONLY);
    if (!directory.valid()) return;
    constexpr std::uint64_t slots = 32;
    const std::size_t size = sizeof(btrfs_ioctl_space_args) + slots * sizeof(btrfs_ioctl_space_info);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
    auto* spaces = reinterpret_cast<btrfs_ioctl_space_args*>(buffer.get());
    spaces->space_slots = slots;
    if (::ioctl(directory.get(), BTRFS_IOC_SPACE_INFO, spaces) != 0) return;
    std::int64_t globalReserve = 0;
    std::int64_t unusedRoom = 0;
    std::int64_t metadataCopies = 1;
    std::int64_t metadataFree = 0;
    const std::uint64_t count = std::min<std::uint64_t>(spaces->total_spaces, slots);
    for (std::uint64_t i = 0; i < count; ++i) {
        const btrfs_ioctl_space_info& space = spaces->spaces[i];
        const auto unused = static_cast<std::int64_t>(space.total_bytes - space.used_bytes);
        if ((space.flags & BTRFS_SPACE_INFO_GLOBAL_RSV) != 0) {
            globalReserve = static_cast<std::int64_t>(space.total_bytes);
        } else if ((space.flags & BTRFS_BLOCK_GROUP_DATA) != 0) {
            continue;  // the fill's (mixed groups included: the data fills them)
        } else if ((space.flags & BTRFS_BLOCK_GROUP_METADATA) != 0) {
            metadataCopies = btrfsCopies(space.flags);
            metadataFree = unused;
        } else {
            unusedRoom += unused * btrfsCopies(space.flags);
        }
    }
    const std::int64_t refused = unusedRoom + metadataFree * metadataCopies - globalReserve;
    if (refused >= mebibyte) forecast.unreached.push_back({refused, "refused by the file system", false});
}

bool isFuse(long kind) { return kind == static_cast<long>(FUSE_SUPER_MAGIC); }

#endif  // __linux__

}  // namespace

VolumeFacts volumeFacts(const std::wstring& directory) {
    VolumeFacts facts;
    const std::optional<std::string> path = systemPath(directory);
    if (!path) return facts;
    if (const std::optional<MountEntry> mount = mountOf(*path)) {
        facts.fileSystem = mount->fileSystem;
        if (!sysfsFolderOf(mount->source).empty()) facts.device = mount->source;
    }
    return facts;
}

KeptSpaceForecast forecastKeptSpace([[maybe_unused]] const std::wstring& directory) {
    KeptSpaceForecast forecast;
#ifdef __linux__
    const std::optional<std::string> path = systemPath(directory);
    struct statvfs volume{};
    struct statfs kind{};
    if (!path || ::statvfs(path->c_str(), &volume) != 0 || ::statfs(path->c_str(), &kind) != 0) {
        return forecast;
    }
    switch (kind.f_type) {
        case EXT4_SUPER_MAGIC: forecastExt4(*path, volume, kind, forecast); break;
        case XFS_SUPER_MAGIC: forecastXfs(*path, volume, forecast); break;
        case BTRFS_SUPER_MAGIC: forecastBtrfs(*path, forecast); break;
        default: break;
    }
#endif
    return forecast;
}

std::optional<bool> unnamedFilesLikely([[maybe_unused]] const std::wstring& directory) {
#ifdef __linux__
    const std::optional<std::string> path = systemPath(directory);
    const std::optional<long> kind = path ? fileSystemKind(*path) : std::nullopt;
    if (!kind) return std::nullopt;
    switch (static_cast<unsigned long>(*kind)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        case FUSE_SUPER_MAGIC:
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case NFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case V9FS_MAGIC:
            return false;
        default:
            break;
    }
#endif
    return std::nullopt;
}

SystemAnswer trimLikely(const std::wstring& directory) {
    if (!runsAsAdministrator()) return SystemAnswer::no("trimming needs root");
    const std::optional<std::string> path = systemPath(directory);
    const std::optional<BlockDevice> device = path ? blockDeviceOf(*path) : std::nullopt;
    if (!device) return SystemAnswer::no("the file system cannot trim: no device beneath it");
#ifdef __linux__
    if (isFuse(fileSystemKind(*path).value_or(0))) {
        return SystemAnswer::no("the file system cannot trim (FUSE)");
    }
#endif
    // A partition takes discards as its disk does.
    std::string queue = device->sysfs + "/queue";
    if (::access((device->sysfs + "/partition").c_str(), F_OK) == 0) queue = device->sysfs + "/../queue";
    if (numberIn(queue + "/discard_max_bytes").value_or(1) == 0) {
        return SystemAnswer::no("the device takes no discards");
    }
    return SystemAnswer::yes();
}

SystemAnswer deviceReadable(const std::wstring& directory) {
    const std::optional<std::string> path = systemPath(directory);
    const std::optional<BlockDevice> device = path ? blockDeviceOf(*path) : std::nullopt;
    if (!device) return SystemAnswer::no("no device beneath the volume");
    if (::faccessat(AT_FDCWD, device->path.c_str(), R_OK, AT_EACCESS) != 0) {
        return SystemAnswer::no(device->path + ": " + systemErrorText({errno}));
    }
    return SystemAnswer::yes();
}

std::optional<DeviceSpeed> deviceSpeed(const std::wstring& directory) {
    const std::optional<std::string> path = systemPath(directory);
    const std::optional<BlockDevice> device = path ? blockDeviceOf(*path) : std::nullopt;
    if (!device) return std::nullopt;
    // Reads and writes: completed, merged, sectors of 512 bytes, milliseconds spent.
    std::string text;
    const std::string counters = device->sysfs + "/stat";
    if (!posix::readSmallFile(counters, text)) return std::nullopt;
    std::istringstream fields(text);
    std::int64_t value[8] = {};
    for (std::int64_t& field : value) {
        if (!(fields >> field)) return std::nullopt;
    }
    const auto speed = [](std::int64_t sectors, std::int64_t milliseconds) {
        // Too little to tell a speed from: under 64 MiB, or a tenth of a second.
        if (sectors * 512 < 64 * mebibyte || milliseconds < 100) return 0.0;
        return static_cast<double>(sectors) * 512.0 / (static_cast<double>(milliseconds) / 1000.0);
    };
    DeviceSpeed found;
    found.writeBytesPerSecond = speed(value[6], value[7]);
    found.readBytesPerSecond = speed(value[2], value[3]);
    if (found.writeBytesPerSecond <= 0) return std::nullopt;
    char resolved[4096];
    found.source = ::realpath(counters.c_str(), resolved) ? std::string(resolved) : counters;
    return found;
}

bool runsAsAdministrator() { return ::geteuid() == 0; }

const char* administratorName() { return "root"; }

}  // namespace platform
