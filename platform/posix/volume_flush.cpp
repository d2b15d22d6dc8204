// Writing out what the system holds for a volume (Linux): its cached changes, and its
// journal's changes in their places.
#include "platform/volume_accounting.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

using posix::Descriptor;

Result flushVolume(const std::wstring& directory) {
    const Descriptor handle = posix::openDirectory(directory);
    if (!handle.valid()) return posix::lastFailure();
    return ::syncfs(handle.get()) == 0 ? Result{} : posix::lastFailure();
}

Result settleJournal(const std::wstring& directory) {
    const Descriptor handle = posix::openDirectory(directory);
    if (!handle.valid()) return posix::lastFailure();
    // Frozen, the file system has written its journal out in place; thawed at once.
    if (::ioctl(handle.get(), FIFREEZE, 0) != 0) return posix::lastFailure();
    if (::ioctl(handle.get(), FITHAW, 0) != 0) return posix::lastFailure();
    return Result{};
}

}  // namespace platform
