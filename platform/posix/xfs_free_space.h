// XFS's own count of its free blocks (Linux), which both the report of what a run did
// not reach and the dry run's forecast of it read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::posix {

// The free blocks by XFS's own accounting, in bytes: the free extents of its allocation
// groups, among them those it keeps for its trees (the groups' reservations) and for its
// own transactions, which its free-block count (statfs) leaves out and no file write
// gets. Read from the file system's map of its space (any user may read it), not from
// the groups' geometry, whose free count leaves the reservations out as statfs does.
// nullopt where the map cannot be read (not XFS, not Linux).
std::optional<std::int64_t> xfsFreeBytes(const std::string& path);

}  // namespace platform::posix
