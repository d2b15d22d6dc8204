// The entries of the metadata sweep on Windows: small files made one by one, their
// folders listed, and whether the process of a record still runs.
#include "platform/volume_accounting.h"

#include "platform/files.h"

#include <windows.h>

#include <memory>

namespace platform {

namespace {

struct HandleRelease {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleRelease>;

struct FindRelease {
    void operator()(HANDLE find) const { FindClose(find); }
};

Result lastFailure() { return Result::failure({static_cast<int>(GetLastError())}); }

constexpr DWORD largestRequest = 0x40000000;

}  // namespace

// CREATE_NEW never opens what exists, a link included; a file that did not take its
// body stays, as made, for the sweep to remove with the rest.
Result createSmallFile(const std::wstring& path, const void* data, std::size_t size) {
    const HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr);
    if (created == INVALID_HANDLE_VALUE) return lastFailure();
    UniqueHandle file(created);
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
    const std::unique_ptr<void, FindRelease> find(found);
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

// NTFS keeps no journal position that a program may read.
std::optional<JournalPosition> journalPosition(const std::wstring&) { return std::nullopt; }

// The archive attribute, set or cleared: a change of the file's record alone.
Result touchRecord(const std::wstring& path, bool alternate) {
    return SetFileAttributesW(path.c_str(), alternate ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL)
               ? Result{}
               : lastFailure();
}

// The volume's handle ("\\.\C:") takes a flush of everything held for it; opening it
// needs the administrator.
Result flushVolume(const std::wstring& directory) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(directory.c_str(), root, MAX_PATH)) return lastFailure();
    std::wstring volume = L"\\\\.\\" + std::wstring(root);
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    const HANDLE opened = CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastFailure();
    const UniqueHandle handle(opened);
    return FlushFileBuffers(handle.get()) ? Result{} : lastFailure();
}

Result settleJournal(const std::wstring&) { return Result::failure({ERROR_NOT_SUPPORTED}); }

std::int64_t currentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

// A process this one may not open runs all the same (another user's).
bool processRuns(std::int64_t processId) {
    if (processId <= 0 || processId > static_cast<std::int64_t>(MAXDWORD)) return false;
    const HANDLE opened =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (opened == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const UniqueHandle process(opened);
    DWORD exitCode = 0;
    return GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE;
}

}  // namespace platform
