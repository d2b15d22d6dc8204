// The fill file on POSIX: written at its own count, its data sent on its way to the
// medium as it is written (the write-behind window, sized by the medium's pace), and
// flushed before it is let go.
#include "platform/files.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

namespace platform {

using posix::Descriptor;
using posix::openRetryingInterrupts;

namespace {

// The page cache keeps a file's data in folios of up to 2 MiB (x86-64), and lets go
// of a folio only as a whole.
constexpr std::int64_t largestFolio = 2 * 1048576;

// The shortest span the medium's pace is measured over: long enough that the wait for
// a single block (or none) does not decide the window.
constexpr std::chrono::milliseconds paceSampleTime{40};

#ifdef __linux__
// Cleared when the system has no sync_file_range (it answers ENOSYS); the bound is
// then kept with fdatasync.
std::atomic<bool> rangeWritebackWorks{true};
#endif

// Keeps the first failure of writing out a file's data. The system tells a failed
// writing out once per open file, to whichever call waits for it first: here, if
// nobody kept it, the close's flush would find nothing wrong.
void keepFailure(int& pending, int error) {
    if (pending == 0 && error != EINTR) pending = error;
}

// Starts the writing out of the bytes [from, to) just written.
void startWriteback([[maybe_unused]] int descriptor, [[maybe_unused]] std::int64_t from,
                    [[maybe_unused]] std::int64_t to, [[maybe_unused]] int& pending) {
#ifdef __linux__
    if (!rangeWritebackWorks.load(std::memory_order_relaxed)) return;
    if (::sync_file_range(descriptor, from, to - from, SYNC_FILE_RANGE_WRITE) != 0) {
        if (errno == ENOSYS) {
            rangeWritebackWorks.store(false, std::memory_order_relaxed);
        } else {
            keepFailure(pending, errno);
        }
    }
#endif
}

// Waits until the bytes [from, to) are on the medium, without waiting for later ones
// where the system allows it; answers up to where the file is written out.
std::int64_t waitForWriteback(int descriptor, std::int64_t from, std::int64_t to,
                              std::int64_t written, int& pending) {
#ifdef __linux__
    if (rangeWritebackWorks.load(std::memory_order_relaxed)) {
        if (::sync_file_range(descriptor, from, to - from,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) == 0) {
            return to;
        }
        if (errno != ENOSYS) keepFailure(pending, errno);
    }
#endif
    if (::fdatasync(descriptor) != 0) keepFailure(pending, errno);
    return written;
}

}  // namespace

Result FillFile::createOrEmpty(const std::wstring& path) {
    static_cast<void>(close());
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    // O_NOFOLLOW: a symbolic link planted at the name fails like an uncreatable file
    // (ELOOP), and whatever it points to stays untouched.
    Descriptor file =
        openRetryingInterrupts(bytes.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (!file.valid() && errno != ELOOP) {
        const int createError = errno;
        // An existing file that may be written but not read.
        file = openRetryingInterrupts(bytes.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
        // No file of that name: the first attempt, which would have created it, says
        // why it could not (a full or read-only volume, a missing folder).
        if (!file.valid() && errno == ENOENT) errno = createError;
    }
    if (!file.valid()) return posix::lastFailure();
    adoptHandle(file.release(), path);
    return {};
}

Result FillFile::createNew(const std::wstring& path) {
    static_cast<void>(close());
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    // O_EXCL also refuses a symbolic link at the name, wherever it points.
    Descriptor file =
        openRetryingInterrupts(bytes.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!file.valid()) return posix::lastFailure();
    adoptHandle(file.release(), path);
    return {};
}

// The no-copy-on-write attribute: btrfs then writes the file in place, never compressed
// (it takes the attribute only while the file is empty). A file system without the
// attribute, or without attributes at all, stores files as written anyway, and ext4
// refuses it for that reason.
Result FillFile::storeUncompressed() {
    if (!isOpen()) return Result::failure({EBADF});
#ifdef FS_NOCOW_FL
    return posix::addFileAttribute(static_cast<int>(handle_), FS_NOCOW_FL);
#else
    return {};
#endif
}

void FillFile::adoptHandle(std::intptr_t descriptor, const std::wstring&) {
    handle_ = descriptor;
    unnamed_ = false;
    written_ = 0;
    writebackStarted_ = 0;
    released_ = 0;
    pendingError_ = 0;
    // Only a regular file's data stays in the cache; pipes and devices go as they are.
    struct stat status{};
    paced_ = ::fstat(static_cast<int>(descriptor), &status) == 0 && S_ISREG(status.st_mode);
}

Result FillFile::write(const void* data, std::size_t size) {
    if (!isOpen()) return Result::failure({EBADF});
    const auto descriptor = static_cast<int>(handle_);
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::int64_t writtenBefore = written_;
    while (size > 0) {
        // A regular file is written at its own count, not at the descriptor's offset:
        // whatever happened to an earlier write, the next one lands right after what
        // the file holds.
        const ssize_t written =
            paced_ ? ::pwrite(descriptor, bytes, size, static_cast<off_t>(written_))
                   : ::write(descriptor, bytes, size);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            // No progress without an error would loop for ever: a failure all the same.
            return refuseWrite(writtenBefore, {written < 0 ? errno : 0});
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        written_ += written;
    }
    return {};
}

// Where the file cannot be cut (a pipe, a device), it keeps what it was given, and so
// does the count.
std::int64_t FillFile::cutBackTo(std::int64_t size) {
    return ::ftruncate(static_cast<int>(handle_), size) == 0 ? size : written_;
}

// Starts writing out what was written since the last call, then waits for whatever
// lies further back than the window and lets go of it: once on the medium, the cache
// has no reason to keep it. How fast those waits let the file advance is the medium's
// pace, and the window follows it.
void FillFile::paceWriteback() {
    if (!isOpen() || !paced_ || written_ <= writebackStarted_) return;
    const auto descriptor = static_cast<int>(handle_);
    startWriteback(descriptor, writebackStarted_, written_, pendingError_);
    writebackStarted_ = written_;
    if (written_ - released_ <= writeBehind_) return;
    const std::int64_t settled = waitForWriteback(descriptor, released_, written_ - writeBehind_,
                                                  written_, pendingError_);
    // The cache lets go of a large folio only as a whole, and a window of any size ends
    // inside one: the advice starts far enough back to take in the rest of it.
    const std::int64_t dropFrom = released_ - released_ % largestFolio;
    ::posix_fadvise(descriptor, dropFrom, settled - dropFrom, POSIX_FADV_DONTNEED);
    notePace(settled - released_);
    released_ = settled;
}

// The pace is taken over spans of at least paceSampleTime, across files (a file's
// creation and its close belong to the medium's pace too), and sets the window.
void FillFile::notePace(std::int64_t newlySettled) {
    settledInAll_ += newlySettled;
    const auto now = std::chrono::steady_clock::now();
    if (!pacing_) {
        pacing_ = true;
        paceSince_ = now;
        paceFrom_ = settledInAll_;
        return;
    }
    const std::chrono::duration<double> elapsed = now - paceSince_;
    if (elapsed < paceSampleTime) return;
    const double bytesPerSecond = static_cast<double>(settledInAll_ - paceFrom_) / elapsed.count();
    const double window = bytesPerSecond * std::chrono::duration<double>(writeBehindTime).count();
    writeBehind_ = std::clamp(static_cast<std::int64_t>(window), writeBehindFloor, writeBehindCeiling);
    paceSince_ = now;
    paceFrom_ = settledInAll_;
}

int FillFile::flushForClose() {
    const auto descriptor = static_cast<int>(handle_);
    int error = pendingError_;
    pendingError_ = 0;
    // The data reaches the medium before the file is let go. A pipe or a device
    // takes no flush (EINVAL): what it was given is gone on its way already.
    int synced = 0;
    do {
        synced = ::fdatasync(descriptor);
    } while (synced != 0 && errno == EINTR);
    if (synced != 0 && !(errno == EINVAL && !paced_)) keepFailure(error, errno);
    // Blocks the file system set aside for the file's growth (ext4's preallocation) are
    // let go now, while the run can still write them; otherwise they come free only when
    // the file is closed (a file without a name: at its removal), unwritten, holding what
    // they held before. A truncation to the file's own size lets them go and changes
    // nothing else; it is no failure where the file system has nothing to let go.
    struct stat status{};
    if (synced == 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        static_cast<void>(::ftruncate(descriptor, status.st_size));
    }
    if (paced_) {
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        notePace(written_ - released_);
        released_ = written_;
    }
    return error;
}

Result FillFile::close() {
    if (!isOpen()) return {};
    const auto descriptor = static_cast<int>(handle_);
    int error = flushForClose();
    handle_ = invalidHandle;
    // Not retried: on Linux the descriptor is gone even after EINTR, which tells of the
    // signal, not of the file (the flush above has answered for the data).
    if (::close(descriptor) != 0) keepFailure(error, errno);
    return error == 0 ? Result{} : Result::failure({error});
}

Result FillFile::createUnnamed(const std::wstring& path) {
    static_cast<void>(close());
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
#ifdef O_TMPFILE
    const std::size_t separator = bytes.rfind('/');
    const std::string directory = separator == std::string::npos ? "." : bytes.substr(0, separator + 1);
    // Readable by nobody else: the file never has a name, and nobody needs it.
    Descriptor file = openRetryingInterrupts(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (!file.valid()) return posix::lastFailure();
    adoptHandle(file.release(), path);
    unnamed_ = true;
    return {};
#else
    return Result::failure({EOPNOTSUPP});
#endif
}

bool outOfFileHandles(SystemError error) { return error.code == EMFILE || error.code == ENFILE; }

void KeptFile::close() {
    if (!isOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = invalidHandle;
}

}  // namespace platform
