#include "platform/posix/file_attributes.h"

#include <sys/ioctl.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>

namespace platform::posix {

namespace {

// The answers of a file system that keeps no such attribute (ext4 refuses some that
// matter only elsewhere), or none at all.
bool attributeUnsupported(int error) {
    return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

Result failureUnlessUnsupported(int error) {
    return attributeUnsupported(error) ? Result{} : Result::failure({error});
}

}  // namespace

Result addFileAttribute([[maybe_unused]] int descriptor, [[maybe_unused]] int attribute) {
#ifdef FS_IOC_GETFLAGS
    int flags = 0;  // the attributes are an int, whatever the request's type says
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) return failureUnlessUnsupported(errno);
    if ((flags & attribute) != 0) return {};
    flags |= attribute;
    if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) return failureUnlessUnsupported(errno);
#endif
    return {};
}

}  // namespace platform::posix
