/*
 * Reads the file system's space map through FS_IOC_GETFSMAP in batches of 256 records and hands
 * each record to the caller in order. Each call after the first starts from the last record
 * returned, until that record carries FMR_OF_LAST or a call returns none.
 */
#include "platform/posix/fsmap.h"

#include <sys/ioctl.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace platform::posix {

bool forEachFsmapRecord(int descriptor, const std::function<void(const fsmap&)>& record) {
    constexpr unsigned recordsPerCall = 256;
    const std::size_t size = sizeof(fsmap_head) + recordsPerCall * sizeof(fsmap);
    // The zeroed buffer leaves key 0 all zero, so the first call starts at the lowest key.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]());
    auto* head = reinterpret_cast<fsmap_head*>(buffer.get());
    head->fmh_count = recordsPerCall;
    // The whole volume: from the lowest key to the highest.
    head->fmh_keys[1].fmr_device = std::numeric_limits<std::uint32_t>::max();
    head->fmh_keys[1].fmr_flags = std::numeric_limits<std::uint32_t>::max();
    head->fmh_keys[1].fmr_physical = std::numeric_limits<std::uint64_t>::max();
    head->fmh_keys[1].fmr_owner = std::numeric_limits<std::uint64_t>::max();
    head->fmh_keys[1].fmr_offset = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
        // errno from the failed ioctl is left untouched for the caller to read.
        if (::ioctl(descriptor, FS_IOC_GETFSMAP, head) != 0) return false;
        // A call that returns no records means nothing lies past the low key.
        if (head->fmh_entries == 0) return true;
        for (unsigned i = 0; i < head->fmh_entries; ++i) record(head->fmh_recs[i]);
        const fsmap& last = head->fmh_recs[head->fmh_entries - 1];
        if ((last.fmr_flags & FMR_OF_LAST) != 0) return true;
        head->fmh_keys[0] = last;  // the next call goes on after the last record
    }
}

}  // namespace platform::posix
