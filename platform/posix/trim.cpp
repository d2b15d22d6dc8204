// Trimming the free space on Linux: FITRIM on a descriptor of a directory of the volume.
#include "platform/trim.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/posix/utf8.h"

namespace platform {

namespace {

std::string systemText(int error) { return std::system_category().message(error); }

}  // namespace

SystemAnswer trimFreeSpace(const std::wstring& directory) {
#ifdef __linux__
    std::string path;
    if (!posix::toUtf8(directory, path)) return SystemAnswer::no(systemText(EINVAL));
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return SystemAnswer::no("cannot open the directory: " + systemText(errno));
    // Blocks of files just removed count as free only once the removal is committed
    // (ext4 keeps them from a trim until its journal has it): the volume is synced first.
    ::syncfs(descriptor);
    // The whole volume, every free extent however small.
    fstrim_range range{};
    range.start = 0;
    range.len = ULLONG_MAX;
    range.minlen = 0;
    const int result = ::ioctl(descriptor, FITRIM, &range);
    const int error = errno;
    ::close(descriptor);
    if (result == 0) return SystemAnswer::yes();
    switch (error) {
        case ENOTTY:
        case EOPNOTSUPP:
            return SystemAnswer::no("the file system cannot trim (FITRIM: " + systemText(error) + ")");
        case EPERM:
        case EACCES:
            return SystemAnswer::no("trimming needs root (FITRIM: " + systemText(error) + ")");
        default:
            return SystemAnswer::no("FITRIM: " + systemText(error));
    }
#else
    (void)directory;
    return SystemAnswer::no(systemText(EOPNOTSUPP));
#endif
}

}  // namespace platform
