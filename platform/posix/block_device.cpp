/*
 * Finds the kernel's name of the block device that holds a path by following the /sys/dev/block
 * link named by the path's device number. It also builds the path of ext4's reserved-clusters
 * setting from that name. Off Linux the name is always empty.
 */
#include "platform/posix/block_device.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cstddef>

namespace platform::posix {

std::string blockDeviceName([[maybe_unused]] const std::string& path) {
#ifdef __linux__
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return {};
    // For a st_dev of 7:3 the link is /sys/dev/block/7:3, and its target ends in the device's own
    // name.
    const std::string link = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                             std::to_string(minor(status.st_dev));
    char target[4096];
    // One byte is held back from the buffer, and the string is built from the length, since
    // readlink writes no closing zero.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    const std::string device(target, static_cast<std::size_t>(length));
    return device.substr(device.find_last_of('/') + 1);
#else
    return {};
#endif
}

std::string ext4ReservedClustersSetting(const std::string& device) {
    return "/sys/fs/ext4/" + device + "/reserved_clusters";
}

}  // namespace platform::posix
