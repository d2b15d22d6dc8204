// The start and the end of the process on POSIX.
#include "platform/process.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

// The dynamic loader looks for a library named without a folder only where the
// system's configuration and the environment say, never by itself in the program's
// folder or the current directory: nothing to change.
void hardenLibrarySearch() {}

std::int64_t raiseOpenFileLimit() {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    // The administrator may raise the ceiling too, up to the system's own (fs.nr_open).
    unsigned long long ceiling = 0;
    if (std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "r")) {
        if (std::fscanf(file, "%llu", &ceiling) != 1) ceiling = 0;
        std::fclose(file);
    }
    if (ceiling > limit.rlim_max && limit.rlim_max != RLIM_INFINITY) {
        struct rlimit raised = limit;
        raised.rlim_max = static_cast<rlim_t>(ceiling);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_max = raised.rlim_max;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(limit.rlim_cur);
}

void endProcess(int exitCode) {
    // _Exit runs no destructors, so a worker still running keeps everything it uses.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

}  // namespace platform
