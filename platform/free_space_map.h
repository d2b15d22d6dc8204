// A volume's blocks as its file system maps them: which are free, where its journal
// lies, and where a file's bytes are, all as offsets on the device beneath it. What the
// audit reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_answer.h"
#include "platform/system_error.h"

namespace platform {

// A stretch of a volume's device, in bytes from the device's first byte.
struct DeviceRange {
    std::int64_t offset = 0;
    std::int64_t bytes = 0;

    std::int64_t end() const { return offset + bytes; }
    friend bool operator==(const DeviceRange&, const DeviceRange&) = default;
};

// Where a stretch of a file's bytes lies on its device.
struct FileExtent {
    std::int64_t fileOffset = 0;
    DeviceRange device;

    friend bool operator==(const FileExtent&, const FileExtent&) = default;
};

// The file's extents, in the order of its bytes, once its written data is on the medium
// (Linux: FS_IOC_FIEMAP, synced first). Only those whose place is known and whose bytes
// are stored as they are (neither inline, nor packed, nor allocated unwritten). Nullopt
// where the file system does not tell (lastError-style reason in `error`).
std::optional<std::vector<FileExtent>> fileExtents(const std::wstring& path, SystemError* error = nullptr);
// The same of the file `kept` holds, named or not.
std::optional<std::vector<FileExtent>> fileExtents(const KeptFile& kept, SystemError* error = nullptr);

// The map of the volume that holds a path: its free blocks by the file system's own
// account (Linux: FS_IOC_GETFSMAP, which ext4 and XFS answer), and the device it lies on.
class VolumeMap {
public:
    VolumeMap() = default;
    ~VolumeMap();
    VolumeMap(const VolumeMap&) = delete;
    VolumeMap& operator=(const VolumeMap&) = delete;

    // Opens the map of the volume that holds `path` (a file or a directory) and finds the
    // device beneath it. No, with one line of reason, where the file system cannot list
    // its free blocks (btrfs, FUSE ones, tmpfs), there is no device beneath it, or the
    // platform offers no such map (Windows). Reading the device is a matter of its own
    // (DeviceReader), as root.
    SystemAnswer open(const std::wstring& path);
    bool isOpen() const { return handle_ >= 0; }

    // The free ranges of the device, in order, those that touch joined; all of them, or
    // those within `within` (cut to it). Nullopt when the map cannot be read (error()).
    std::optional<std::vector<DeviceRange>> freeRanges() const;
    std::optional<std::vector<DeviceRange>> freeRanges(DeviceRange within) const;

    // Where the file system's journal lies on the device: as the map names it, or where
    // it does not (ext4's journal inode, XFS without its reverse map), as the file
    // system's superblock says (read from the device, as root). Empty where neither
    // tells (an external journal, no journal).
    std::vector<DeviceRange> journal() const;

    // The device, as the system names it ("/dev/sdb1").
    const std::wstring& device() const { return device_; }
    // The file system's name ("ext4", "xfs") and its allocation unit.
    const std::string& fileSystem() const { return fileSystem_; }
    std::int64_t blockBytes() const { return blockBytes_; }
    SystemError error() const { return {error_}; }

private:
    std::intptr_t handle_ = -1;  // the path, open for the map's queries
    std::uint32_t deviceNumber_ = 0;  // as the map's records name the device
    std::wstring device_;
    std::string fileSystem_;
    std::int64_t blockBytes_ = 0;
    mutable int error_ = 0;
};

}  // namespace platform
