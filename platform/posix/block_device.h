// The block device beneath a path, as the kernel names it in /sys, and the files of its
// settings there.
#pragma once

#include <string>

namespace platform::posix {

// The kernel's name of the block device that holds `path` ("loop3", "sda1", "dm-0"),
// as /sys/fs/ext4 and /sys/fs/xfs name their folders; empty where there is none.
std::string blockDeviceName(const std::string& path);

// The file of ext4's reserved clusters on that device: how many it holds back.
std::string ext4ReservedClustersSetting(const std::string& device);

}  // namespace platform::posix
