// The process: how it starts safely and how it ends.
#pragma once

#include <cstdint>

namespace platform {

// Every entry calls this first, before anything else is loaded. Libraries that the
// process loads later by name come from the system's own folder only, never from
// the program's folder or the current directory, where a download may lie beside
// the program (Windows: SetDefaultDllDirectories; elsewhere nothing: the dynamic
// loader's search is fixed when the program starts).
void hardenLibrarySearch();

// Lets the process hold as many files open as the system allows it (POSIX: the soft
// limit of open descriptors raised to the hard one, and for the administrator the hard
// one to the system's ceiling, fs.nr_open); files kept open until the end of
// a run count against it. Answers how many files the process may hold open now, or -1
// where no such count applies (Windows).
std::int64_t raiseOpenFileLimit();

// Ends the process and every thread in it at once, with the exit code. Nothing
// that a still running thread may use is released before (Windows: ExitProcess).
[[noreturn]] void endProcess(int exitCode);

}  // namespace platform
