// File-system services: the fill file, and the path queries of the output directory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system_error.h"

namespace platform {

// The platform's path separator: L'\\' on Windows, L'/' elsewhere.
wchar_t pathSeparator();

// `directory` with a separator at its end, ready for a name to follow: the platform's,
// unless it ends with one already (on Windows '/' counts as one too). Empty stays empty.
inline std::wstring withClosingSeparator(std::wstring directory) {
    if (!directory.empty() && directory.back() != pathSeparator() && directory.back() != L'/') {
        directory += pathSeparator();
    }
    return directory;
}

// Whether paths have drive letters ("C:") and network forms ("\\server\share").
bool hasDrivePaths();

class KeptFile;

// One fill file, open for writing and shared with nobody. Closed (flushed to the
// medium first) by close() or by the destructor. Every failure carries the system's
// reason.
class FillFile {
public:
    FillFile() = default;
    ~FillFile();
    FillFile(const FillFile&) = delete;
    FillFile& operator=(const FillFile&) = delete;

    // Creates the file, or empties an existing one of that name. Closes a file
    // still open first (ignoring how that close went: call close() first to know).
    // Never follows a symbolic link at the last component: a link of that name (on
    // Windows any reparse point) is refused and what it points to is left untouched
    // (a symbolic link: POSIX ELOOP, Windows ERROR_STOPPED_ON_SYMLINK).
    Result createOrEmpty(const std::wstring& path);

    // As createOrEmpty, but only a file that does not exist yet: a file of that name
    // is left as it is and the answer is no (EEXIST, ERROR_FILE_EXISTS).
    Result createNew(const std::wstring& path);

    // A file that disappears with its last handle, whatever ends the process: on Linux
    // one without a name (O_TMPFILE) in the directory of `path`, on Windows the file
    // at `path`, deleted at its close (it has that name while open). The system's
    // reason when the file system refuses such files; see unnamedFilesWork.
    Result createUnnamed(const std::wstring& path);

    // Asks that the open file, still empty, be stored as written: never compressed
    // and never shared with copies of it (Linux: the no-copy-on-write attribute, which
    // on btrfs also ends compression; Windows: compression switched off, where a
    // compressed folder passed it on). Yes where the file system has no such thing.
    Result storeUncompressed();

    // Whether the open (or last) file is one of createUnnamed's.
    bool isUnnamed() const { return unnamed_; }

    // Writes `size` bytes after those already written, continuing partial writes
    // until all are written or a real error occurs. Answers yes when all were
    // written, else the error of the write that failed; then whatever part of them did
    // reach the file is taken back where the file allows it (a full volume), so that a
    // file holds whole writes only. Where taking back fails, bytesWritten() tells what
    // the file holds, and the next write lands right after it. Waits for the write
    // itself and for nothing else.
    Result write(const void* data, std::size_t size);

    // What the file holds of the writes since it was created or emptied: the file
    // layer alone keeps a file's size. Kept after close() until the next file.
    std::int64_t bytesWritten() const { return written_; }

    // After a write: sends what was written on its way to the medium and waits for the
    // written data that lies further back than the write-behind window, so that a long
    // fill does not pile up in memory. Windows writes past the cache; nothing to do there.
    // A failure to write the data out is kept and answered by close().
    void paceWriteback();

    // The write-behind window (POSIX): about as much written data as the medium writes
    // in writeBehindTime, its pace measured as the files are written, kept between the
    // floor and the ceiling. A fast disk gets a deep queue, a slow stick a shallow one,
    // so that a stop waits for little more than the block being written. One FillFile
    // serves a run: its first file begins at the floor, the next ones carry on.
    static constexpr std::chrono::milliseconds writeBehindTime{10};
    static constexpr std::int64_t writeBehindFloor = 512 * 1024;
    static constexpr std::int64_t writeBehindCeiling = 32 * 1048576;

    // Flushes what was written so far to the medium, the file staying open: the
    // failure of that flush, as close() would answer it.
    Result flush();

    // Flushes to the medium and closes; yes when no file is open. Answers the failure
    // of the flush (fdatasync, FlushFileBuffers, or an earlier writing out of the file's
    // data by paceWriteback) or of the close itself; the file is closed either way.
    // A file whose flush failed is not known to be on the medium.
    Result close();

    // As close(), flushing the same way, but the file's handle goes to `kept`
    // instead of being closed: an unnamed file lives on until `kept` closes it. Closes
    // a file `kept` still held first.
    Result closeKeeping(KeptFile& kept);

    bool isOpen() const { return handle_ != invalidHandle; }

private:
    static constexpr std::intptr_t invalidHandle = -1;
    std::intptr_t handle_ = invalidHandle;
    bool unnamed_ = false;

    // The flush of close() and closeKeeping(); the handle stays open. The error (0: none).
    int flushForClose();

    // The answer to a write that failed after the file held `writtenBefore` bytes: what
    // part of it reached the file is taken back where the file allows it.
    Result refuseWrite(std::int64_t writtenBefore, SystemError error);
    // Cuts the open file back to `size` bytes; answers how many it holds then.
    std::int64_t cutBackTo(std::int64_t size);

    // Takes a newly created or emptied file's handle.
    void adoptHandle(std::intptr_t handle, const std::wstring& path);

    // Kept by the backends so that written data does not pile up in the system's
    // cache: a written byte is on its way to the medium, not waiting in memory.
    std::int64_t written_ = 0;           // bytes written since the file was created or emptied
    std::int64_t writebackStarted_ = 0;  // POSIX: bytes whose writing out has begun
    std::int64_t released_ = 0;          // POSIX: bytes waited for and dropped from the cache
    std::int64_t writeBehind_ = writeBehindFloor;  // POSIX: the window now
    bool paced_ = false;                 // the backend's bound on cached data applies
                                         // (POSIX: a regular file, written at written_)
    int pendingError_ = 0;               // POSIX: a writing out that failed before close()
    std::wstring path_;                  // Windows: for reopening the file with the cache

    // POSIX: the medium's pace over the files written so far, which sizes the window.
    void notePace(std::int64_t newlySettled);
    std::int64_t settledInAll_ = 0;  // bytes of all files known to be on the medium
    std::int64_t paceFrom_ = 0;      // settledInAll_ when the pace sample began
    std::chrono::steady_clock::time_point paceSince_{};  // when it began
    bool pacing_ = false;            // a pace sample has begun
};

// A fill file kept open once written and flushed: for an unnamed file, what keeps it
// (and its space) on the volume. Closing it, or its end, lets the file go.
class KeptFile {
public:
    KeptFile() = default;
    ~KeptFile() { close(); }
    KeptFile(KeptFile&& other) noexcept : handle_(other.handle_) { other.handle_ = invalidHandle; }
    KeptFile& operator=(KeptFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = invalidHandle;
        }
        return *this;
    }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    void close();
    bool isOpen() const { return handle_ != invalidHandle; }

private:
    friend class FillFile;
    friend class ReadBackFile;
    friend struct KeptFileHandle;  // platform/kept_file_handle.h
    static constexpr std::intptr_t invalidHandle = -1;
    std::intptr_t handle_ = invalidHandle;
};

// Whether the file system of `directory` takes createUnnamed's files: one is made
// there and let go at once. False on file systems that refuse them (on Linux FUSE
// ones, and those without O_TMPFILE) and when the directory cannot take a file.
bool unnamedFilesWork(const std::wstring& directory);

// Whether a create failed because the process holds as many files open as it may.
bool outOfFileHandles(SystemError error);

// Reading a closed file back from the medium rather than from the system's cache:
// direct I/O where the file system allows it (Windows: unbuffered reads), else with
// the file's cached pages dropped before and after each read. Reads are positioned, so
// one thread may read while another looks at what was read before.
class ReadBackFile {
public:
    // Reads ask for positions and sizes that are multiples of this, into buffers
    // aligned to it; it covers the sector sizes in use.
    static constexpr std::size_t alignment = 4096;

    ReadBackFile() = default;
    ~ReadBackFile();
    ReadBackFile(const ReadBackFile&) = delete;
    ReadBackFile& operator=(const ReadBackFile&) = delete;

    // Opens the file for reading back; closes a file still open first.
    Result open(const std::wstring& path);

    // Opens the file that `kept` holds, unnamed or not, for reading back, as open()
    // does a file by its name.
    Result openSameFile(const KeptFile& kept);

    // Reads up to `size` bytes at `offset` into `buffer`. Answers the bytes read,
    // fewer than asked only at the end of the file, or -1 when the medium or the
    // system refuses (lastError() tells why).
    std::int64_t readAt(std::int64_t offset, void* buffer, std::size_t size);

    // The reason of the last failed open or read; {0} before any failed.
    SystemError lastError() const { return {error_.load()}; }

    void close();

    bool isOpen() const { return handle_ != invalidHandle; }
    // Whether the reads bypass the cache (false: the cached pages are dropped instead).
    bool isDirect() const { return direct_; }

private:
    static constexpr std::intptr_t invalidHandle = -1;
    std::intptr_t handle_ = invalidHandle;
    bool direct_ = false;
    // POSIX: opens the file of that system name (flags added to the open's own).
    Result openForReading(const std::string& bytes, int flags);
    std::atomic<int> error_{0};  // set by the reading threads of a read back
    std::wstring path_;  // Windows: for reopening the file with the cache
};

// Called by ReadBackFile::open with the file about to be read back. The programs link
// a version that does nothing; tests link one that changes a byte of the file first,
// as a medium that did not keep what was written would.
void beforeReadBack(const std::wstring& path);

struct DirectoryEntry {
    bool isDirectory = false;
    std::int64_t size = 0;  // bytes, for a file
};

// Looks up the entry of that exact name (Windows: FindFirstFileW); nullopt when
// nothing of that name is found.
std::optional<DirectoryEntry> findEntry(const std::wstring& path);

// The entry's attributes (Windows: GetFileAttributesW): true for a directory,
// false for anything else, nullopt when they are not available.
std::optional<bool> attributesSayDirectory(const std::wstring& path);

// The platform's drive type of a root such as "C:\" (Windows: GetDriveTypeW);
// 0 (unknown) or 1 (no root directory) when there is no such drive. Platforms
// without drives answer 1.
int driveType(const std::wstring& root);

// Creates the one directory named by `path`, whose parent must exist.
Result makeDirectory(const std::wstring& path);

// Removes the file of that name (not a directory); answers whether it is gone.
Result removeFile(const std::wstring& path);

// Removes the empty directory of that name.
Result removeDirectory(const std::wstring& path);

struct VolumeSpace {
    std::int64_t freeBytes = 0;   // what this user may still write (Windows: the caller's share)
    std::int64_t blockBytes = 0;  // the file system's allocation unit
    std::int64_t totalBytes = 0;  // the volume's size (Windows: as far as the caller may use it)
    // How many more files the volume can take by its own count (statfs's free inodes);
    // -1 where it keeps no such count (btrfs, Windows).
    std::int64_t freeEntries = -1;
    // Every free block, root's reserve too (POSIX: f_bfree), which the administrator may
    // write; 0 where the system tells none apart (Windows).
    std::int64_t allFreeBytes = 0;
};

// The space of the volume that holds `path` (an existing file or directory).
std::optional<VolumeSpace> volumeSpace(const std::wstring& path);

}  // namespace platform
