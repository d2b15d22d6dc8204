// The POSIX services' answers where the system refuses.
#pragma once

#include <cerrno>

#include "platform/system_error.h"

namespace platform::posix {

// The failure of the call just made; errno is read before anything else can change it.
inline Result lastFailure() { return Result::failure({errno}); }

// The answer for a path that no system call can take (an embedded zero): what the
// system says of a name it will not have.
inline Result unnamablePath() { return Result::failure({EINVAL}); }

}  // namespace platform::posix
