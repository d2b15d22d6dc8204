/*
 * Counts XFS's free space by walking the file system's map of its space and adding up the lengths
 * of the records it marks as free; answers nullopt off Linux or where the map cannot be read.
 */
#include "platform/posix/xfs_free_space.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/fsmap.h"

#include <fcntl.h>

#ifdef __linux__
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#endif


namespace platform::posix {

#ifdef __linux__

std::optional<std::int64_t> xfsFreeBytes(const std::string& path) {
    const Descriptor directory = openRetryingInterrupts(path.c_str(), O_RDONLY);
    if (!directory.valid()) return std::nullopt;
    std::int64_t freeBytes = 0;
    const bool read = forEachFsmapRecord(directory.get(), [&freeBytes](const fsmap& record) {
        // Only free-space records count, and their lengths are already in bytes: free extents of
        // 4096 and 8192 bytes give 12288.
        if (record.fmr_owner == FMR_OWN_FREE) freeBytes += static_cast<std::int64_t>(record.fmr_length);
    });
    if (!read) return std::nullopt;
    return freeBytes;
}

#else

std::optional<std::int64_t> xfsFreeBytes(const std::string&) { return std::nullopt; }

#endif  // __linux__

}  // namespace platform::posix
