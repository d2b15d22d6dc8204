// Paths on Windows and the entries they name: the separator, looking an entry up,
// making and removing one, and the space of the volume that holds it.
#include "platform/files.h"

#include "platform/win32/failures.h"
#include "platform/win32/file_handles.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

// The last component of a path holds wildcards, which no real name can contain.
bool lastComponentHasWildcards(const std::wstring& path) {
    const std::size_t lastSeparator = path.find_last_of(L"\\/");
    const std::size_t start = lastSeparator == std::wstring::npos ? 0 : lastSeparator + 1;
    return path.find_first_of(L"*?", start) != std::wstring::npos;
}

}  // namespace

wchar_t pathSeparator() { return L'\\'; }

bool hasDrivePaths() { return true; }

std::optional<DirectoryEntry> findEntry(const std::wstring& path) {
    if (lastComponentHasWildcards(path)) return std::nullopt;
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    const win32::UniqueFind release(find);
    DirectoryEntry entry;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow);
    return entry;
}

std::optional<bool> attributesSayDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int driveType(const std::wstring& root) {
    return static_cast<int>(GetDriveTypeW(root.c_str()));
}

Result makeDirectory(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    return win32::lastFailure();
}

Result removeFile(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return {};
    return win32::lastFailure();
}

Result removeDirectory(const std::wstring& path) {
    if (RemoveDirectoryW(path.c_str())) return {};
    return win32::lastFailure();
}

std::optional<VolumeSpace> volumeSpace(const std::wstring& path) {
    ULARGE_INTEGER callerFree{}, callerTotal{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &callerFree, &callerTotal, nullptr)) return std::nullopt;
    VolumeSpace space;
    space.freeBytes = static_cast<std::int64_t>(callerFree.QuadPart);
    space.totalBytes = static_cast<std::int64_t>(callerTotal.QuadPart);
    // The allocation unit of the volume; GetDiskFreeSpaceW wants the root of the path.
    std::wstring root(MAX_PATH + 1, L'\0');
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                          &clusters)) {
        space.blockBytes = static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
    }
    if (space.blockBytes <= 0) space.blockBytes = 4096;
    return space;
}

}  // namespace platform
