// Windows holds nothing back that a process may release: nothing to release, nothing
// to put back.
#include "platform/volume_accounting.h"

#include <windows.h>

namespace platform {

Result HeldBackRelease::engage(const std::wstring&, RunGuardian&) {
    return Result::failure({ERROR_NOT_SUPPORTED});
}

Result HeldBackRelease::restore() { return {}; }

std::vector<std::string> repairHeldBackSpace() { return {}; }

}  // namespace platform
