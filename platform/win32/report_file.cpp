// A record written whole or not at all (Windows): a new file beside it, flushed, moved
// over it; never through a reparse point.
#include "platform/report_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/win32/failures.h"
#include "platform/win32/file_handles.h"

namespace platform {

namespace {

constexpr DWORD stoppedAtLink = 681;  // ERROR_STOPPED_ON_SYMLINK, which mingw-w64 does not name

// With no separator the folder is "."; for "C:\logs\run.txt" it is "C:\logs", and nameOf gives
// "run.txt".
std::wstring folderOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

std::wstring nameOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// A new file of a name of its own beside `path`, shared with nobody.
win32::UniqueHandle createBeside(const std::wstring& path, std::wstring& made) {
    // Sixteen tries at most, each named "folder\.name.N.tmp" with N below 10^9; only an existing
    // name leads to another try, and any other failure stops at once with its error left for the
    // caller.
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = folderOf(path) + L"\\." + nameOf(path) + L"." +
               std::to_wstring(threadRandomSeed() % 1000000000u) + L".tmp";
        // With no sharing, nobody else can open the new file while it is being written.
        HANDLE file = CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return win32::UniqueHandle(file);
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    // An empty handle; made still holds the last name tried.
    return win32::UniqueHandle();
}

}  // namespace

// Any reparse point counts, not only a symbolic link; a path that does not exist is not one.
bool namesSymbolicLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Runs the first steps of replaceFile without writing: an empty path, a reparse point or a folder
// is refused, then a file is made beside the path and deleted to prove the folder takes one.
Result canReplaceFile(const std::wstring& path) {
    if (path.empty()) return Result::failure({static_cast<int>(ERROR_INVALID_NAME)});
    if (namesSymbolicLink(path)) return Result::failure({static_cast<int>(stoppedAtLink)});
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Result::failure({static_cast<int>(ERROR_DIRECTORY)});
    }
    std::wstring made;
    win32::UniqueHandle probe = createBeside(path, made);
    if (!probe) return win32::lastFailure();
    probe.reset();
    DeleteFileW(made.c_str());
    return {};
}

Result replaceFile(const std::wstring& path, const std::string& bytes) {
    if (namesSymbolicLink(path)) return Result::failure({static_cast<int>(stoppedAtLink)});
    std::wstring made;
    win32::UniqueHandle file = createBeside(path, made);
    if (!file) return win32::lastFailure();
    // Written in pieces of at most largestRequest; a write that moves no bytes ends the loop,
    // which would otherwise never finish.
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD request = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, win32::largestRequest));
        DWORD wrote = 0;
        if (!WriteFile(file.get(), bytes.data() + done, request, &wrote, nullptr) || wrote == 0) {
            const Result failed = win32::lastFailure();
            file.reset();
            DeleteFileW(made.c_str());
            return failed;
        }
        done += wrote;
    }
    // The bytes are flushed before the move, so the name is only moved onto a record already on
    // the device.
    if (!FlushFileBuffers(file.get())) {
        const Result failed = win32::lastFailure();
        file.reset();
        DeleteFileW(made.c_str());
        return failed;
    }
    // The handle, opened with no sharing, is closed before the move.
    file.reset();
    // The new file replaces the old under its name in one step, and write-through returns only
    // once the move has reached the disk; on failure the temporary file is deleted.
    if (!MoveFileExW(made.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const Result failed = win32::lastFailure();
        DeleteFileW(made.c_str());
        return failed;
    }
    return {};
}

std::string hostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    // An empty string when the name cannot be read; on success size holds the characters written,
    // without the terminator.
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return wideToUtf8(std::wstring(name, size));
}

}  // namespace platform
