// Reading a volume's device straight, past the system's cache: what the audit compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system_error.h"

namespace platform {

// Reading a volume's device straight, past the system's cache (Linux: O_DIRECT on the
// block device, which root alone may read). Reads may come from several threads at once.
class DeviceReader {
public:
    DeviceReader() = default;
    ~DeviceReader() { close(); }
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    Result open(const std::wstring& device);
    void close();
    bool isOpen() const { return handle_ >= 0; }

    // Reads ask for offsets and sizes that are multiples of this (the device's logical
    // block, at least 512), into buffers aligned to 4096.
    std::int64_t alignment() const { return alignment_; }

    struct Read {
        std::int64_t bytes = 0;  // read; fewer than asked where the device failed or ended
        SystemError error;       // why fewer; {0} when the device ended
    };
    Read readAt(std::int64_t offset, void* buffer, std::size_t size) const;

private:
    std::intptr_t handle_ = -1;
    std::int64_t alignment_ = 512;
};

}  // namespace platform
