// The Windows services' answer where the system refuses.
#pragma once

#include <windows.h>

#include "platform/system_error.h"

namespace platform::win32 {

// The failure of the call just made, with GetLastError()'s reason.
inline Result lastFailure() { return Result::failure({static_cast<int>(GetLastError())}); }

}  // namespace platform::win32
