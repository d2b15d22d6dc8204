// The file system's own map of its space (Linux FS_IOC_GETFSMAP: ext4 and XFS answer it):
// every extent with what owns it, read in pieces.
#pragma once

#include <linux/fsmap.h>

#include <functional>

namespace platform::posix {

// The owner of the journal's extents, as ext4 and XFS name it (their own headers hold
// it, not linux/fsmap.h).
inline constexpr unsigned long long fsmapOwnerLog = FMR_OWNER('X', 2);

// Calls `record` with every record of the map of the file system that holds the open
// `descriptor`, in order; false (errno set) where the system refuses the map.
bool forEachFsmapRecord(int descriptor, const std::function<void(const fsmap&)>& record);

}  // namespace platform::posix
