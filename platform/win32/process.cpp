// The start and the end of the process on Windows.
#include "platform/process.h"

#include <windows.h>

namespace platform {

void hardenLibrarySearch() {
    // Looked up rather than imported: Windows 7 has it only with update KB2533623,
    // and a missing import would keep the program from starting at all.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        kernel32 == nullptr
            ? nullptr
            : reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != nullptr &&
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return;
    }
    // Without it, the current directory at least leaves the search.
    SetDllDirectoryW(L"");
}

// Handles are not held to a count that a run would reach.
std::int64_t raiseOpenFileLimit() { return -1; }

void endProcess(int exitCode) {
    ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace platform
