// What a volume keeps back from writers, read from the file system itself (Linux):
// the administrator's reserve, ext4's reserved clusters, the free space XFS keeps for
// its own trees.
#include "platform/volume_accounting.h"

#include "platform/posix/block_device.h"
#include "platform/posix/small_files.h"
#include "platform/posix/utf8.h"
#include "platform/posix/xfs_free_space.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace platform {

using posix::allDigits;
using posix::readSmallFile;
using posix::trimmed;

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
        const std::string setting = posix::ext4ReservedClustersSetting(posix::blockDeviceName(path));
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
        if (const auto xfsFree = posix::xfsFreeBytes(path)) {
            add(*xfsFree - freeBytes, "kept by XFS for its own trees", false);
        }
    }
#endif
    return items;
}

}  // namespace platform
