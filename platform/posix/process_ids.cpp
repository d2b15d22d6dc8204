// This process's identifier, and whether a process of another one runs (POSIX).
#include "platform/volume_accounting.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::int64_t currentProcessId() { return ::getpid(); }

bool processRuns(std::int64_t processId) {
    if (processId <= 0) return false;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

}  // namespace platform
