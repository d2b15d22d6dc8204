// The fill file on Windows: written unbuffered where the volume takes it, so that a
// written block is on its way to the medium, and flushed before it is let go.
#include "platform/files.h"

#include "platform/win32/file_handles.h"

#include <windows.h>
#include <winioctl.h>

#include <string>

namespace platform {

using win32::handleOf;
using win32::largestRequest;

namespace {

// Unbuffered writes go from the block to the device without waiting in the system's
// cache, so a written MiB is on its way to the medium and a long fill does not crowd
// out what the user has cached. Their address, size and file position must be
// multiples of the sector size; 4096 covers the sector sizes in use.
constexpr std::uintptr_t unbufferedAlignment = 4096;

bool fitsUnbuffered(const void* data, std::size_t size, std::int64_t position) {
    return reinterpret_cast<std::uintptr_t>(data) % unbufferedAlignment == 0 &&
           size % unbufferedAlignment == 0 &&
           static_cast<std::uint64_t>(position) % unbufferedAlignment == 0;
}

// A fill file's name is opened as itself, never followed: where it is a reparse point
// (a symbolic link, a junction, a mount point) the handle is to that, and the file is
// refused with this answer, the system's own for a create that stopped at a link.
// (Not in every SDK's headers.)
constexpr DWORD stoppedAtLink = 681;  // ERROR_STOPPED_ON_SYMLINK
constexpr DWORD fillFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// A handle, or the reason why there is none.
struct Opened {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
};

Opened failedWith(DWORD error) { return {INVALID_HANDLE_VALUE, error}; }

// The opened name is a file of its own, not a reparse point; otherwise the handle is
// closed at once and the answer is why.
Opened refusingReparsePoints(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(file, &information)) {
        error = GetLastError();
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error = stoppedAtLink;
    }
    if (error == ERROR_SUCCESS) return {file, ERROR_SUCCESS};
    CloseHandle(file);
    return failedWith(error);
}

// The two attempts of fill file creation, with `flags` added to each. The name is opened
// without emptying it, looked at, and only then emptied through the handle: CREATE_ALWAYS
// would empty the file at the open, before it could be looked at.
Opened createFillFile(const std::wstring& path, DWORD flags) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, fillFileFlags | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD createError = GetLastError();
        // An existing file that the first call may not open: write-only. Its attributes
        // are read to see what it is.
        file = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD openError = GetLastError();
            // No file of that name: the first attempt, which would have created it, says
            // why it could not.
            return failedWith(openError == ERROR_FILE_NOT_FOUND ? createError : openError);
        }
    }
    const Opened opened = refusingReparsePoints(file);
    if (opened.file == INVALID_HANDLE_VALUE) return opened;
    // A new handle stands at the start of the file: the end set there empties it.
    if (!SetEndOfFile(opened.file)) {
        const DWORD error = GetLastError();
        CloseHandle(opened.file);
        return failedWith(error);
    }
    return opened;
}

// CREATE_NEW never opens what exists, a link included.
Opened createNewFillFile(const std::wstring& path, DWORD flags) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, fillFileFlags | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failedWith(GetLastError());
    return refusingReparsePoints(file);
}

// Unbuffered where the volume takes it, else through the cache; `paced` says which.
Opened createPreferringUnbuffered(Opened (*create)(const std::wstring&, DWORD),
                                  const std::wstring& path, bool& paced) {
    Opened opened = create(path, FILE_FLAG_NO_BUFFERING);
    paced = opened.file != INVALID_HANDLE_VALUE;
    if (opened.error == ERROR_INVALID_PARAMETER) {
        opened = create(path, 0);  // a file system that takes no unbuffered I/O
    }
    return opened;
}

// For a write that unbuffered I/O cannot take (the worker's blocks always fit): the
// file opened again, through the cache. The file stays private to the program except
// for the moment between the two handles; should its name have become a link in that
// moment, the link is not followed.
Opened reopenThroughTheCache(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, fillFileFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failedWith(GetLastError());
    return refusingReparsePoints(file);
}

}  // namespace

Result FillFile::createOrEmpty(const std::wstring& path) {
    static_cast<void>(close());
    const Opened opened = createPreferringUnbuffered(createFillFile, path, paced_);
    if (opened.file == INVALID_HANDLE_VALUE) {
        return Result::failure({static_cast<int>(opened.error)});
    }
    adoptHandle(reinterpret_cast<std::intptr_t>(opened.file), path);
    return {};
}

Result FillFile::createNew(const std::wstring& path) {
    static_cast<void>(close());
    const Opened opened = createPreferringUnbuffered(createNewFillFile, path, paced_);
    if (opened.file == INVALID_HANDLE_VALUE) {
        return Result::failure({static_cast<int>(opened.error)});
    }
    adoptHandle(reinterpret_cast<std::intptr_t>(opened.file), path);
    return {};
}

// A file made in a compressed folder is compressed too: switched off while it is empty.
// A volume without compression (FAT, exFAT, Wine's folders) has nothing to switch off.
Result FillFile::storeUncompressed() {
    if (!isOpen()) return Result::failure({ERROR_INVALID_HANDLE});
    USHORT format = COMPRESSION_FORMAT_NONE;
    DWORD returned = 0;
    if (DeviceIoControl(handleOf(handle_), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr,
                        0, &returned, nullptr)) {
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return {};
    return Result::failure({static_cast<int>(error)});
}

void FillFile::adoptHandle(std::intptr_t handle, const std::wstring& path) {
    handle_ = handle;
    unnamed_ = false;
    written_ = 0;
    path_ = path;
}

Result FillFile::write(const void* data, std::size_t size) {
    if (!isOpen()) return Result::failure({ERROR_INVALID_HANDLE});
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::int64_t writtenBefore = written_;
    const auto takeBackAndFail = [this, writtenBefore](DWORD error) {
        return refuseWrite(writtenBefore, {static_cast<int>(error)});
    };
    // Answers why the file could not be opened again, or ERROR_SUCCESS.
    const auto leaveUnbuffered = [this] {
        CloseHandle(handleOf(handle_));
        handle_ = invalidHandle;
        paced_ = false;
        const Opened reopened = reopenThroughTheCache(path_);
        if (reopened.file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(reopened.file);
        }
        return reopened.error;
    };
    while (size > 0) {
        if (paced_ && !fitsUnbuffered(bytes, size, written_)) {
            if (const DWORD error = leaveUnbuffered()) return takeBackAndFail(error);
        }
        const DWORD request = size > largestRequest ? largestRequest : static_cast<DWORD>(size);
        // Each write lands at the file's count, wherever an earlier one left the
        // handle's position.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(written_));
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(written_) >> 32);
        DWORD written = 0;
        if (!WriteFile(handleOf(handle_), bytes, request, &written, &at)) {
            const DWORD error = GetLastError();
            // The volume may want a larger alignment than the one assumed.
            if (paced_ && error == ERROR_INVALID_PARAMETER) {
                const DWORD reopenError = leaveUnbuffered();
                if (reopenError != ERROR_SUCCESS) return takeBackAndFail(reopenError);
                continue;
            }
            return takeBackAndFail(error);
        }
        // No progress would loop for ever: a failure, though the system gave no reason.
        if (written == 0) return takeBackAndFail(ERROR_SUCCESS);
        bytes += written;
        size -= written;
        written_ += written;
    }
    return {};
}

std::int64_t FillFile::cutBackTo(std::int64_t size) {
    const HANDLE file = handleOf(handle_);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) return size;
    LARGE_INTEGER held{};
    return GetFileSizeEx(file, &held) ? held.QuadPart : written_;
}

// Unbuffered writes leave nothing in the cache; after a fallback to the cache the
// close's flush is what remains.
void FillFile::paceWriteback() {}

int FillFile::flushForClose() {
    return FlushFileBuffers(handleOf(handle_)) ? 0 : static_cast<int>(GetLastError());
}

Result FillFile::close() {
    if (!isOpen()) return {};
    const HANDLE file = handleOf(handle_);
    // The data reaches the medium before the file is let go.
    DWORD error = static_cast<DWORD>(flushForClose());
    handle_ = invalidHandle;
    if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
    return error == ERROR_SUCCESS ? Result{} : Result::failure({static_cast<int>(error)});
}

// Deleted when its last handle closes, which the end of the process does however it
// ends. Through the cache: a file leaving unbuffered I/O is opened again by its name,
// and closing the first handle would delete it. Shared for reading (and its deletion)
// so that it can be opened again to be read back.
Result FillFile::createUnnamed(const std::wstring& path) {
    static_cast<void>(close());
    const HANDLE file = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, fillFileFlags | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Result::failure({static_cast<int>(GetLastError())});
    const Opened opened = refusingReparsePoints(file);
    if (opened.file == INVALID_HANDLE_VALUE) {
        return Result::failure({static_cast<int>(opened.error)});
    }
    paced_ = false;
    adoptHandle(reinterpret_cast<std::intptr_t>(opened.file), path);
    unnamed_ = true;
    return {};
}

bool outOfFileHandles(SystemError error) {
    return error.code == ERROR_TOO_MANY_OPEN_FILES || error.code == ERROR_NO_SYSTEM_RESOURCES;
}

void KeptFile::close() {
    if (!isOpen()) return;
    CloseHandle(handleOf(handle_));
    handle_ = invalidHandle;
}

}  // namespace platform
