// A record a user keeps: written whole or not at all, never through a link, and the
// name of the machine that wrote it.
#pragma once

#include <string>

#include "platform/system_error.h"

namespace platform {

// Whether `path` itself is a symbolic link (on Windows any reparse point).
bool namesSymbolicLink(const std::wstring& path);

// Whether replaceFile could write `path`: its folder takes a new file, and `path` is no
// link and no directory. No, with the system's reason.
Result canReplaceFile(const std::wstring& path);

// Writes `bytes` as the file `path`: into a new file in the same folder, flushed to the
// medium, then renamed over `path`, so that whoever reads `path` finds the old file or
// the new one whole. A `path` that is a symbolic link is refused (POSIX ELOOP, Windows
// ERROR_STOPPED_ON_SYMLINK) and never written through; a link put there meanwhile is
// replaced, never followed.
Result replaceFile(const std::wstring& path, const std::string& bytes);

// The machine's name (UTF-8); empty where the system does not tell.
std::string hostName();

}  // namespace platform
