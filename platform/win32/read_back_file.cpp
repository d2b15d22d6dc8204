// Reading a fill file back on Windows: unbuffered reads from the device where the
// volume takes them, else through the cache.
#include "platform/files.h"

#include "platform/win32/file_handles.h"

#include <windows.h>

#include <string>

namespace platform {

using win32::handleOf;
using win32::largestRequest;

ReadBackFile::~ReadBackFile() { close(); }

Result ReadBackFile::open(const std::wstring& path) {
    close();
    beforeReadBack(path);
    // Unbuffered reads come from the device, not from the system's cache.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING |
                                  FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    direct_ = file != INVALID_HANDLE_VALUE;
    if (error == ERROR_INVALID_PARAMETER) {
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(error);
        return Result::failure({error_});
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = path;
    return {};
}

// A second handle to the kept file's own object, whether or not a name leads to it,
// reading past the cache where the volume allows.
Result ReadBackFile::openSameFile(const KeptFile& kept) {
    close();
    if (!kept.isOpen()) {
        error_ = ERROR_INVALID_HANDLE;
        return Result::failure({error_});
    }
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = ReOpenFile(handleOf(kept.handle_), GENERIC_READ, sharing,
                             FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
    direct_ = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
        file = ReOpenFile(handleOf(kept.handle_), GENERIC_READ, sharing, FILE_FLAG_SEQUENTIAL_SCAN);
    }
    if (file == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(GetLastError());
        return Result::failure({error_});
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_.clear();  // no name to open it by again: an alignment refusal ends the reading
    return {};
}

std::int64_t ReadBackFile::readAt(std::int64_t offset, void* buffer, std::size_t size) {
    if (!isOpen()) {
        error_ = ERROR_INVALID_HANDLE;
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size && isOpen()) {
        const std::size_t left = size - got;
        const DWORD request = left > largestRequest ? largestRequest : static_cast<DWORD>(left);
        OVERLAPPED at{};
        const auto position = static_cast<std::uint64_t>(offset) + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD read = 0;
        if (!ReadFile(handleOf(handle_), bytes + got, request, &read, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            // A file reached through a kept handle has no name to open it by again.
            if (error == ERROR_INVALID_PARAMETER && direct_ && !path_.empty()) {
                // The volume wants a larger alignment than the one assumed: the rest
                // is read through the cache.
                CloseHandle(handleOf(handle_));
                const HANDLE file =
                    CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file == INVALID_HANDLE_VALUE) error_ = static_cast<int>(GetLastError());
                handle_ = file == INVALID_HANDLE_VALUE ? invalidHandle
                                                       : reinterpret_cast<std::intptr_t>(file);
                direct_ = false;
                continue;
            }
            error_ = static_cast<int>(error);
            return -1;
        }
        if (read == 0) break;  // the end of the file
        got += read;
    }
    if (!isOpen()) return -1;
    return static_cast<std::int64_t>(got);
}

void ReadBackFile::close() {
    if (!isOpen()) return;
    CloseHandle(handleOf(handle_));
    handle_ = invalidHandle;
    direct_ = false;
}

}  // namespace platform
