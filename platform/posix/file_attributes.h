// The attributes a Linux file system keeps for a file or a directory (chattr's).
#pragma once

#include "platform/system_error.h"

namespace platform::posix {

// Adds `attribute` (one of linux/fs.h's FS_*_FL) to the open file's or directory's
// attributes. Yes where the file system has no such attribute, or no attributes at all:
// it keeps its files its own way then.
Result addFileAttribute(int descriptor, int attribute);

}  // namespace platform::posix
