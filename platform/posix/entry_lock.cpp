// A run's lock on its entries (POSIX): flock on the entry itself, which holds across
// process identifier namespaces on one file system.
#include "platform/entry_lock.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"
#include "platform/posix/utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Result EntryLock::take(const std::wstring& path) {
    release();
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    posix::Descriptor folder =
        posix::openRetryingInterrupts(bytes.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!folder.valid()) return posix::lastFailure();
    int locked = -1;
    do {
        locked = ::flock(folder.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return posix::lastFailure();
    handle_ = folder.release();
    return {};
}

void EntryLock::release() {
    if (handle_ == -1) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

bool lockHeldElsewhere(SystemError error) { return error.code == EWOULDBLOCK; }

}  // namespace platform
