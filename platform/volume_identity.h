// Which volume a path lies on, as a record names it: the device, the file system and
// its UUID.
#pragma once

#include <string>

namespace platform {

struct VolumeIdentity {
    std::wstring device;     // "/dev/sdb1", "\\?\Volume{...}\"; empty where unknown
    std::string fileSystem;  // "ext4", "NTFS"; empty where unknown
    std::string uuid;        // "3f1c...-..." in lower case; empty where the volume has none
};

// What the system tells of the volume that holds `path` (an existing file or directory);
// each field empty where it does not tell.
VolumeIdentity volumeIdentity(const std::wstring& path);

}  // namespace platform
