/*
 * Opens descriptors for the POSIX services. Each open gets O_CLOEXEC and is retried while signals
 * interrupt it, and a directory path is first turned into system bytes.
 */
#include "platform/posix/descriptor.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/utf8.h"

namespace platform::posix {

Descriptor openRetryingInterrupts(const char* path, int flags, mode_t mode) {
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return Descriptor(descriptor);
}

Descriptor openDirectory(const std::wstring& directory) {
    std::string bytes;
    if (!toSystemBytes(directory, bytes)) {
        errno = EINVAL;
        return Descriptor(-1);
    }
    return openRetryingInterrupts(bytes.c_str(), O_RDONLY | O_DIRECTORY);
}

}  // namespace platform::posix
