// A run's lock on its entries (Windows): the entry held open and shared with nobody, so
// that another run's open of it fails with a sharing violation while this one lives.
#include "platform/entry_lock.h"

#include "platform/win32/failures.h"

#include <windows.h>

namespace platform {

Result EntryLock::take(const std::wstring& path) {
    release();
    const HANDLE entry =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return win32::lastFailure();
    BY_HANDLE_FILE_INFORMATION information{};
    const bool isLink = !GetFileInformationByHandle(entry, &information) ||
                        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isLink) {
        CloseHandle(entry);
        return Result::failure({ERROR_CANT_ACCESS_FILE});
    }
    handle_ = reinterpret_cast<std::intptr_t>(entry);
    return {};
}

void EntryLock::release() {
    if (handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool lockHeldElsewhere(SystemError error) { return error.code == ERROR_SHARING_VIOLATION; }

}  // namespace platform
