// Reading a block device straight (Linux): O_DIRECT, positioned reads, from any thread.
#include "platform/device_reader.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>

#include "platform/posix/descriptor.h"
#include "platform/posix/utf8.h"

namespace platform {

Result DeviceReader::open(const std::wstring& device) {
    // Any device opened before is closed first, so a failed open leaves the reader closed.
    close();
    std::string bytes;
    if (!posix::toSystemBytes(device, bytes)) return Result::failure({EINVAL});
    // O_DIRECT bypasses the page cache, so readAt's buffer, offset and size must suit the device's
    // alignment.
    posix::Descriptor opened = posix::openRetryingInterrupts(bytes.c_str(), O_RDONLY | O_DIRECT);
    if (!opened.valid()) return Result::failure({errno});
#ifdef BLKSSZGET
    int logical = 0;
    if (::ioctl(opened.get(), BLKSSZGET, &logical) == 0 && logical > 0) {
        // The logical sector size, never below 512; where the ioctl fails, alignment_ stays as it
        // was.
        alignment_ = std::max<std::int64_t>(512, logical);
    }
#endif
    handle_ = opened.release();
    return {};
}

void DeviceReader::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

DeviceReader::Read DeviceReader::readAt(std::int64_t offset, void* buffer, std::size_t size) const {
    Read answer;
    auto* into = static_cast<unsigned char*>(buffer);
    // Short reads go on from where they stopped, so 8192 bytes asked of a device that ends after
    // 4096 answer 4096 bytes.
    while (static_cast<std::size_t>(answer.bytes) < size) {
        const ssize_t got = ::pread(static_cast<int>(handle_), into + answer.bytes,
                                    size - static_cast<std::size_t>(answer.bytes),
                                    static_cast<off_t>(offset + answer.bytes));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The bytes read before the failure stay counted in answer.bytes.
            answer.error = {errno};
            break;
        }
        if (got == 0) break;  // the device ends here
        answer.bytes += got;
    }
    return answer;
}

}  // namespace platform
