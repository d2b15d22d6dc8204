// The background priority on Windows: both settings belong to the process, so its
// threads, those running and those started later, all have them.
#include "platform/priority.h"

#include <windows.h>

#include "platform/system_error.h"

namespace platform {

SystemAnswer takeBackgroundPriority() {
    const HANDLE process = GetCurrentProcess();
    // The lowest CPU priority class: its threads run when nothing else wants to.
    if (!SetPriorityClass(process, IDLE_PRIORITY_CLASS)) {
        return SystemAnswer::no("idle priority class: " + systemErrorText({static_cast<int>(GetLastError())}));
    }
    // The background mode lowers the I/O and memory priorities, too.
    if (!SetPriorityClass(process, PROCESS_MODE_BACKGROUND_BEGIN)) {
        return SystemAnswer::no("background mode: " + systemErrorText({static_cast<int>(GetLastError())}));
    }
    return SystemAnswer::yes();
}

}  // namespace platform
