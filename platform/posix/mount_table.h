// The system's table of mounts (Linux: /proc/self/mountinfo): which file system holds a
// device number, and from where it is mounted.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::posix {

struct MountEntry {
    std::string mountPoint;  // as the system names it, escapes undone
    std::string fileSystem;  // "ext4", "xfs", "btrfs", "fuseblk", "tmpfs"
    std::string source;      // "/dev/sdb1", or what the file system calls its source
};

// The mount that holds `path`: of the file system whose files have the device number
// `device` (stat's st_dev), or where the table names another one (btrfs gives each
// subvolume a number of its own), the last mount whose mount point is the longest
// beginning of the path's real path. Nullopt where the table cannot be read.
std::optional<MountEntry> mountOf(const std::string& path, dev_t device);

}  // namespace platform::posix
