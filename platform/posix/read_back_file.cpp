// Reading a fill file back on POSIX: direct I/O where the file system takes it, else
// through the cache with the file's pages dropped before and after each read.
#include "platform/files.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"
#include "platform/posix/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

using posix::Descriptor;
using posix::openRetryingInterrupts;

namespace {

// Lets go of the cached pages of [offset, offset + length) (length 0: to the end of
// the file). The file's data is on the medium (its writer flushed it), so the pages are
// clean and are dropped; the next read of them goes to the medium.
void dropCachedPages(int descriptor, std::int64_t offset, std::int64_t length) {
    ::posix_fadvise(descriptor, offset, length, POSIX_FADV_DONTNEED);
}

}  // namespace

ReadBackFile::~ReadBackFile() { close(); }

Result ReadBackFile::open(const std::wstring& path) {
    close();
    beforeReadBack(path);
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) {
        error_ = EINVAL;
        return posix::unnamablePath();
    }
    return openForReading(bytes, O_NOFOLLOW);
}

Result ReadBackFile::openSameFile(const KeptFile& kept) {
    close();
    if (!kept.isOpen()) {
        error_ = EBADF;
        return Result::failure({EBADF});
    }
    // A file of its own, not a copy of the kept descriptor: the kept one was opened for
    // writing through the cache, this one reads from the medium. An unnamed file is
    // reached through the descriptor's entry, the only name it has.
    const std::string bytes = "/proc/self/fd/" + std::to_string(static_cast<int>(kept.handle_));
    beforeReadBack(posix::fromSystemBytes(bytes));
    return openForReading(bytes, 0);
}

Result ReadBackFile::openForReading(const std::string& bytes, int flags) {
    Descriptor file = openRetryingInterrupts(bytes.c_str(), O_RDONLY | O_DIRECT | flags);
    direct_ = file.valid();
    if (!file.valid() && errno == EINVAL) {
        // A file system without direct I/O (tmpfs on older systems, some FUSE ones).
        file = openRetryingInterrupts(bytes.c_str(), O_RDONLY | flags);
    }
    if (!file.valid()) {
        error_ = errno;
        return Result::failure({error_});
    }
    handle_ = file.release();
    if (!direct_) dropCachedPages(static_cast<int>(handle_), 0, 0);
    return {};
}

std::int64_t ReadBackFile::readAt(std::int64_t offset, void* buffer, std::size_t size) {
    if (!isOpen()) {
        error_ = EBADF;
        return -1;
    }
    const auto descriptor = static_cast<int>(handle_);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(descriptor, bytes + got, size - got,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (read > 0) {
            got += static_cast<std::size_t>(read);
            continue;
        }
        if (read == 0) break;  // the end of the file
        if (errno == EINTR) continue;
        if (errno == EINVAL && direct_) {
            // The device wants a larger alignment than the one assumed: the rest is
            // read through the cache, dropped before and after.
            const int flags = ::fcntl(descriptor, F_GETFL);
            if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_DIRECT) != 0) {
                error_ = errno;
                return -1;
            }
            direct_ = false;
            dropCachedPages(descriptor, 0, 0);
            continue;
        }
        error_ = errno;
        return -1;
    }
    if (!direct_ && got > 0) dropCachedPages(descriptor, offset, static_cast<std::int64_t>(got));
    return static_cast<std::int64_t>(got);
}

void ReadBackFile::close() {
    if (!isOpen()) return;
    ::close(static_cast<int>(handle_));
    handle_ = invalidHandle;
    direct_ = false;
}

}  // namespace platform
