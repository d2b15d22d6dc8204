// What the command line's dry run tells of a volume before any run, read without
// writing anything to it: the device and the file system beneath a directory, what a
// full wipe by this process would find kept from it, what this process may do there
// (unnamed files, trim, the journal, reading the device back), and how fast the device
// has written so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_answer.h"
#include "platform/volume_accounting.h"

namespace platform {

struct VolumeFacts {
    std::string device;      // UTF-8: "/dev/loop3", "C:"; empty where there is none (tmpfs)
    std::string fileSystem;  // "ext4", "xfs", "btrfs", "tmpfs", "fuseblk", "NTFS"; empty: unknown
};
VolumeFacts volumeFacts(const std::wstring& directory);

// What a full wipe by this process would find kept from it once the volume is full,
// foretold from the volume's accounting now. `unreached` is what the wipe would then
// report as unreached (the same reasons as unreachedSpace, without the free space no
// write took, which only the full volume tells), less what its held-back phase would
// release and write.
struct KeptSpaceForecast {
    std::vector<UnreachedSpace> unreached;
    std::int64_t releasedBytes = 0;  // released for a moment and written by this process
    // Of what stays unreached, the bytes a run as the administrator would reach.
    std::int64_t administratorBytes = 0;
};
KeptSpaceForecast forecastKeptSpace(const std::wstring& directory);

// Whether the file system takes files without a name (FillFile::createUnnamed), as
// far as its kind tells; nullopt where only making one would tell.
std::optional<bool> unnamedFilesLikely(const std::wstring& directory);

// Whether this process could have the volume trim its free space (trimFreeSpace) and
// read the device beneath it; when not, why. Asked of the system without doing either.
SystemAnswer trimLikely(const std::wstring& directory);
SystemAnswer deviceReadable(const std::wstring& directory);

// How fast the device beneath the directory has written (and read) on average, by the
// system's own counters since it started; nullopt where it keeps none or the device
// has done too little to tell. Bytes per second; a read speed of 0 is unknown.
struct DeviceSpeed {
    double writeBytesPerSecond = 0;
    double readBytesPerSecond = 0;
    std::string source;  // where it was read, for people: "/sys/block/sda/stat"
};
std::optional<DeviceSpeed> deviceSpeed(const std::wstring& directory);

// Whether this process has the administrator's rights (POSIX: root; Windows: an
// elevated administrator), and what the system calls that user ("root", "an administrator").
bool runsAsAdministrator();
const char* administratorName();

}  // namespace platform
