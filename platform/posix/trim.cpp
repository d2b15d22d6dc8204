// Trimming the free space on Linux: FITRIM on a descriptor of a directory of the volume.
#include "platform/trim.h"

#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <climits>

#include "platform/posix/descriptor.h"
#include "platform/posix/utf8.h"

namespace platform {

SystemAnswer trimFreeSpace(const std::wstring& directory) {
#ifdef __linux__
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return SystemAnswer::no(systemErrorText({EINVAL}));
    const posix::Descriptor directoryHandle =
        posix::openRetryingInterrupts(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!directoryHandle.valid()) {
        return SystemAnswer::no("cannot open the directory: " + systemErrorText({errno}));
    }
    // Blocks of files just removed count as free only once the removal is committed
    // (ext4 keeps them from a trim until its journal has it): the volume is synced first.
    ::syncfs(directoryHandle.get());
    // The whole volume, every free extent however small.
    fstrim_range range{};
    range.start = 0;
    range.len = ULLONG_MAX;
    range.minlen = 0;
    const int result = ::ioctl(directoryHandle.get(), FITRIM, &range);
    const int error = errno;
    if (result == 0) return SystemAnswer::yes();
    switch (error) {
        case ENOTTY:
        case EOPNOTSUPP:
            return SystemAnswer::no("the file system cannot trim (FITRIM: " + systemErrorText({error}) + ")");
        case EPERM:
        case EACCES:
            return SystemAnswer::no("trimming needs root (FITRIM: " + systemErrorText({error}) + ")");
        default:
            return SystemAnswer::no("FITRIM: " + systemErrorText({error}));
    }
#else
    (void)directory;
    return SystemAnswer::no(systemErrorText({EOPNOTSUPP}));
#endif
}

}  // namespace platform
