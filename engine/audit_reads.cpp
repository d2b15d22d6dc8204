/*
 * Turns free ranges into device reads: joinedRanges sorts and merges them, then each next() call
 * continues from range_ and position_, taking free ranges into one read until it reaches the next
 * multiple of readBytes_ or a gap of at least bridgeBytes_.
 */
#include "engine/audit_reads.h"

#include <algorithm>
#include <utility>

using platform::DeviceRange;

std::vector<DeviceRange> joinedRanges(std::vector<DeviceRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const DeviceRange& a, const DeviceRange& b) { return a.offset < b.offset; });
    std::vector<DeviceRange> joined;
    for (const DeviceRange& range : ranges) {
        if (range.bytes <= 0) continue;
        // Touching ranges (offset equal to the last end) join too, so joined ranges always have
        // gaps between them.
        if (!joined.empty() && range.offset <= joined.back().end()) {
            // The max keeps the end when a range lies wholly inside the last one.
            joined.back().bytes = std::max(joined.back().end(), range.end()) - joined.back().offset;
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// readBytes below 1 becomes 1, so next() never divides by zero; a bridge of 0 bridges no gap.
AuditReads::AuditReads(std::vector<DeviceRange> free, std::int64_t readBytes, std::int64_t bridgeBytes)
    : free_(joinedRanges(std::move(free))), readBytes_(std::max<std::int64_t>(readBytes, 1)),
      bridgeBytes_(std::max<std::int64_t>(bridgeBytes, 0)) {
    for (const DeviceRange& range : free_) freeBytes_ += range.bytes;
    if (!free_.empty()) position_ = free_.front().offset;
}

std::optional<AuditRead> AuditReads::next() {
    if (range_ >= free_.size()) return std::nullopt;
    AuditRead read;
    read.range.offset = position_;
    // The read ends at the next multiple of its size at the latest.
    const std::int64_t limit = (position_ / readBytes_ + 1) * readBytes_;
    std::int64_t end = position_;
    while (range_ < free_.size()) {
        const DeviceRange& range = free_[range_];
        const std::int64_t from = std::max(range.offset, position_);
        const std::int64_t to = std::min(range.end(), limit);
        read.free.push_back({from, to - from});
        end = to;
        if (to < range.end()) {
            position_ = to;  // this range goes on in the next read
            break;
        }
        ++range_;
        if (range_ == free_.size()) break;
        const DeviceRange& following = free_[range_];
        position_ = following.offset;
        // A gap too wide to bridge, or a next range that begins beyond the limit.
        if (following.offset - end >= bridgeBytes_ || following.offset >= limit) break;
    }
    // The read covers from the first free range's start to the last one's end, bridged gaps
    // included.
    read.range.bytes = end - read.range.offset;
    return read;
}
