// The entries of the metadata sweep on Windows: small files made one by one, their
// folders listed, their records touched.
#include "platform/volume_accounting.h"

#include "platform/files.h"
#include "platform/kept_file_handle.h"
#include "platform/win32/failures.h"
#include "platform/win32/file_handles.h"

#include <windows.h>

#include <string>

namespace platform {

using win32::largestRequest;
using win32::lastFailure;

// CREATE_NEW never opens what exists, a link included; a file that did not take its
// body stays, as made, for the sweep to remove with the rest.
Result createSmallFile(const std::wstring& path, const void* data, std::size_t size) {
    const HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr);
    if (created == INVALID_HANDLE_VALUE) return lastFailure();
    win32::UniqueHandle file(created);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const DWORD request = size > largestRequest ? largestRequest : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes, request, &written, nullptr)) return lastFailure();
        // No progress would loop for ever: a failure, though the system gave no reason.
        if (written == 0) return Result::failure({0});
        bytes += written;
        size -= written;
    }
    if (!CloseHandle(file.release())) return lastFailure();
    return {};
}

// Deleted at its close: the system closes it however the process ends.
Result createUnnamedEntry(const std::wstring& path, KeptFile& kept) {
    const HANDLE created =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
    if (created == INVALID_HANDLE_VALUE) return lastFailure();
    KeptFileHandle::adopt(kept, reinterpret_cast<std::intptr_t>(created));
    return {};
}

// NTFS keeps no list that copies a deleted file's records: unnamed entries serve.
SweepEntryForm sweepEntryForm(const std::wstring&) { return {}; }

// Not made on Windows (sweepEntryForm never asks for links there).
Result createSweepLink(const std::wstring&, std::size_t) { return Result::failure({ERROR_NOT_SUPPORTED}); }

// NTFS places a new folder's records as it places any other: nothing to ask.
Result spreadSubdirectories(const std::wstring&) { return {}; }

DirectoryListing listDirectory(const std::wstring& directory) {
    DirectoryListing listing;
    const std::wstring pattern = withClosingSeparator(directory) + L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE found = FindFirstFileW(pattern.c_str(), &data);
    if (found == INVALID_HANDLE_VALUE) {
        listing.error = SystemError{static_cast<int>(GetLastError())};
        return listing;
    }
    const win32::UniqueFind find(found);
    do {
        const std::wstring name = data.cFileName;
        // A link or junction to a folder is a reparse point: an entry, not a folder.
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (name != L"." && name != L"..") listing.entries.push_back({name, folder});
    } while (FindNextFileW(find.get(), &data));
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        listing.error = SystemError{static_cast<int>(error)};
    }
    return listing;
}

// The archive attribute, set or cleared: a change of the file's record alone.
Result touchRecord(const std::wstring& path, bool alternate) {
    return SetFileAttributesW(path.c_str(), alternate ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL)
               ? Result{}
               : lastFailure();
}

Result touchRecord(const KeptFile& kept, bool alternate) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = alternate ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(KeptFileHandle::of(kept)), FileBasicInfo, &basic,
                                      sizeof basic)
               ? Result{}
               : lastFailure();
}

}  // namespace platform

namespace platform {

// NTFS keeps no record of never-used MFT records that a program may read.
std::optional<OnceUsedInodes> onceUsedInodes(const std::wstring&) { return std::nullopt; }

std::wstring volumeRoot(const std::wstring& directory) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(directory.c_str(), root, MAX_PATH)) return directory;
    return root;
}

std::optional<std::uint64_t> entryNumber(const std::wstring&) { return std::nullopt; }

}  // namespace platform
