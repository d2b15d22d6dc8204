// Writing out what the system holds for a volume on Windows: its cached changes, through
// the volume's own handle. Its journal is the file system's own business.
#include "platform/volume_accounting.h"

#include "platform/win32/failures.h"
#include "platform/win32/file_handles.h"

#include <windows.h>

#include <string>

namespace platform {

// The volume's handle ("\\.\C:") takes a flush of everything held for it; opening it
// needs the administrator.
Result flushVolume(const std::wstring& directory) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(directory.c_str(), root, MAX_PATH)) return win32::lastFailure();
    std::wstring volume = L"\\\\.\\" + std::wstring(root);
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    const HANDLE opened = CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    if (opened == INVALID_HANDLE_VALUE) return win32::lastFailure();
    const win32::UniqueHandle handle(opened);
    return FlushFileBuffers(handle.get()) ? Result{} : win32::lastFailure();
}

// NTFS's log is its own business; what the volume holds is flushed where this process may.
Result settleJournal(const std::wstring& directory, bool, JournalReach& reached) {
    reached = JournalReach::None;
    const Result flushed = flushVolume(directory);
    if (!flushed && flushed.error().code == ERROR_ACCESS_DENIED) return {};
    if (flushed) reached = JournalReach::Flushed;
    return flushed;
}

}  // namespace platform
