// File-system services on Windows.
#include "platform/files.h"

#include <windows.h>

#include <memory>

namespace platform {

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct FindRelease {
    void operator()(HANDLE find) const { FindClose(find); }
};

// Unbuffered writes go from the block to the device without waiting in the system's
// cache, so a written MiB is on its way to the medium and a long fill does not crowd
// out what the user has cached. Their address, size and file position must be
// multiples of the sector size; 4096 covers the sector sizes in use.
constexpr std::uintptr_t unbufferedAlignment = 4096;
constexpr DWORD largestRequest = 0x40000000;  // a multiple of the alignment

bool fitsUnbuffered(const void* data, std::size_t size, std::int64_t position) {
    return reinterpret_cast<std::uintptr_t>(data) % unbufferedAlignment == 0 &&
           size % unbufferedAlignment == 0 &&
           static_cast<std::uint64_t>(position) % unbufferedAlignment == 0;
}

// The two attempts of fill file creation, with `flags` added to each.
HANDLE createFillFile(const std::wstring& path, DWORD flags) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // An existing file that the first call may not replace: hidden, or write-only.
        file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, flags,
                           nullptr);
    }
    return file;
}

HANDLE createNewFillFile(const std::wstring& path, DWORD flags) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Unbuffered where the volume takes it, else through the cache; `paced` says which.
HANDLE createPreferringUnbuffered(HANDLE (*create)(const std::wstring&, DWORD),
                                  const std::wstring& path, bool& paced) {
    HANDLE file = create(path, FILE_FLAG_NO_BUFFERING);
    paced = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
        file = create(path, 0);  // a file system that takes no unbuffered I/O
    }
    return file;
}

// For a write that unbuffered I/O cannot take (the worker's blocks always fit): the
// file opened again, through the cache, at `position`. The file stays private to the
// program except for the moment between the two handles.
HANDLE reopenThroughTheCache(HANDLE unbuffered, const std::wstring& path, std::int64_t position) {
    CloseHandle(unbuffered);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    LARGE_INTEGER offset{};
    offset.QuadPart = position;
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The last component of a path holds wildcards, which no real name can contain.
bool lastComponentHasWildcards(const std::wstring& path) {
    const std::size_t lastSeparator = path.find_last_of(L"\\/");
    const std::size_t start = lastSeparator == std::wstring::npos ? 0 : lastSeparator + 1;
    return path.find_first_of(L"*?", start) != std::wstring::npos;
}

}  // namespace

wchar_t pathSeparator() { return L'\\'; }

bool hasDrivePaths() { return true; }

FillFile::~FillFile() { close(); }

bool FillFile::createOrEmpty(const std::wstring& path) {
    close();
    const HANDLE file = createPreferringUnbuffered(createFillFile, path, paced_);
    return adoptHandle(reinterpret_cast<std::intptr_t>(file), path);
}

bool FillFile::createNew(const std::wstring& path) {
    close();
    const HANDLE file = createPreferringUnbuffered(createNewFillFile, path, paced_);
    return adoptHandle(reinterpret_cast<std::intptr_t>(file), path);
}

bool FillFile::adoptHandle(std::intptr_t handle, const std::wstring& path) {
    if (handleOf(handle) == INVALID_HANDLE_VALUE) return false;
    handle_ = handle;
    written_ = 0;
    path_ = path;
    return true;
}

bool FillFile::write(const void* data, std::size_t size) {
    if (!isOpen()) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Part of a write that did not fit (a full volume) is taken back, so that the
    // file holds whole writes, whole blocks, only.
    const std::int64_t writtenBefore = written_;
    const auto takeBackAndFail = [this, writtenBefore] {
        LARGE_INTEGER at{};
        at.QuadPart = writtenBefore;
        if (isOpen() && written_ > writtenBefore &&
            SetFilePointerEx(handleOf(handle_), at, nullptr, FILE_BEGIN) &&
            SetEndOfFile(handleOf(handle_))) {
            written_ = writtenBefore;
        }
        return false;
    };
    const auto leaveUnbuffered = [this] {
        const HANDLE file = reopenThroughTheCache(handleOf(handle_), path_, written_);
        handle_ = file == INVALID_HANDLE_VALUE ? invalidHandle : reinterpret_cast<std::intptr_t>(file);
        paced_ = false;
        return isOpen();
    };
    while (size > 0) {
        if (paced_ && !fitsUnbuffered(bytes, size, written_) && !leaveUnbuffered()) {
            return takeBackAndFail();
        }
        const DWORD request = size > largestRequest ? largestRequest : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handleOf(handle_), bytes, request, &written, nullptr)) {
            // The volume may want a larger alignment than the one assumed.
            if (paced_ && GetLastError() == ERROR_INVALID_PARAMETER) {
                if (!leaveUnbuffered()) return takeBackAndFail();
                continue;
            }
            return takeBackAndFail();
        }
        if (written == 0) return takeBackAndFail();  // no progress would loop for ever
        bytes += written;
        size -= written;
        written_ += written;
    }
    return true;
}

// Unbuffered writes leave nothing in the cache; after a fallback to the cache the
// close's flush is what remains.
void FillFile::paceWriteback() {}

void FillFile::close() {
    if (!isOpen()) return;
    const HANDLE file = handleOf(handle_);
    handle_ = invalidHandle;
    // The data reaches the medium before the file is let go; failures change nothing.
    FlushFileBuffers(file);
    CloseHandle(file);
}

ReadBackFile::~ReadBackFile() { close(); }

bool ReadBackFile::open(const std::wstring& path) {
    close();
    beforeReadBack(path);
    // Unbuffered reads come from the device, not from the system's cache.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING |
                                  FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
    direct_ = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = path;
    return true;
}

std::int64_t ReadBackFile::readAt(std::int64_t offset, void* buffer, std::size_t size) {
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
            if (error == ERROR_INVALID_PARAMETER && direct_) {
                // The volume wants a larger alignment than the one assumed: the rest
                // is read through the cache.
                CloseHandle(handleOf(handle_));
                const HANDLE file =
                    CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                handle_ = file == INVALID_HANDLE_VALUE ? invalidHandle
                                                       : reinterpret_cast<std::intptr_t>(file);
                direct_ = false;
                continue;
            }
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

std::optional<DirectoryEntry> findEntry(const std::wstring& path) {
    if (lastComponentHasWildcards(path)) return std::nullopt;
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::unique_ptr<void, FindRelease> release(find);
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

bool makeDirectory(const std::wstring& path) {
    return CreateDirectoryW(path.c_str(), nullptr) != 0;
}

bool removeFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

std::optional<VolumeSpace> volumeSpace(const std::wstring& path) {
    ULARGE_INTEGER callerFree{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &callerFree, nullptr, nullptr)) return std::nullopt;
    VolumeSpace space;
    space.freeBytes = static_cast<std::int64_t>(callerFree.QuadPart);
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
