// The start and the end of the process on POSIX.
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

// The dynamic loader looks for a library named without a folder only where the
// system's configuration and the environment say, never by itself in the program's
// folder or the current directory: nothing to change.
void hardenLibrarySearch() {}

void endProcess(int exitCode) {
    // _Exit runs no destructors, so a worker still running keeps everything it uses.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

}  // namespace platform
