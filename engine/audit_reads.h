// The reads of an audit: the free space as the file system lists it, turned into large
// aligned reads of the device, so that the device streams as it would for one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/free_space_map.h"

// Ranges in order with those that touch or overlap joined into one.
std::vector<platform::DeviceRange> joinedRanges(std::vector<platform::DeviceRange> ranges);

// One request to the device, and the free ranges in it: what lies between them (used
// blocks a read bridges) is read but not looked at.
struct AuditRead {
    platform::DeviceRange range;
    std::vector<platform::DeviceRange> free;

    friend bool operator==(const AuditRead&, const AuditRead&) = default;
};

// The reads over `free` ranges (in any order), one after another in device order. A read
// is at most `readBytes` long and ends at a multiple of `readBytes` where its free space
// goes on, so that reads of one long extent are aligned alike; free ranges less than
// `bridgeBytes` apart go into one read with the gap between them, as a device reads a
// small gap faster than it starts a new request.
class AuditReads {
public:
    AuditReads(std::vector<platform::DeviceRange> free, std::int64_t readBytes, std::int64_t bridgeBytes);

    // The next read; nullopt after the last.
    std::optional<AuditRead> next();

    // The free bytes of all reads.
    std::int64_t freeBytes() const { return freeBytes_; }

private:
    std::vector<platform::DeviceRange> free_;
    const std::int64_t readBytes_;
    const std::int64_t bridgeBytes_;
    std::int64_t freeBytes_ = 0;
    std::size_t range_ = 0;     // the range the next read begins in
    std::int64_t position_ = 0; // where in it (a device offset)
};
