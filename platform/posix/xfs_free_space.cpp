#include "platform/posix/xfs_free_space.h"

#include "platform/posix/descriptor.h"

#include <fcntl.h>

#ifdef __linux__
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#endif

#include <cstddef>
#include <limits>
#include <memory>

namespace platform::posix {

#ifdef __linux__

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

#else

std::optional<std::int64_t> xfsFreeBytes(const std::string&) { return std::nullopt; }

#endif  // __linux__

}  // namespace platform::posix
