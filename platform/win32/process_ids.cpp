// This process's identifier, and whether a process of another one runs (Windows).
#include "platform/volume_accounting.h"

#include "platform/win32/file_handles.h"

#include <windows.h>

namespace platform {

std::int64_t currentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

// A process this one may not open runs all the same (another user's).
bool processRuns(std::int64_t processId) {
    if (processId <= 0 || processId > static_cast<std::int64_t>(MAXDWORD)) return false;
    const HANDLE opened =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (opened == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const win32::UniqueHandle process(opened);
    DWORD exitCode = 0;
    return GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE;
}

}  // namespace platform
