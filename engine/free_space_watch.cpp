/*
 * Estimates the bytes above the reserve as the last reading minus what the run wrote since, and
 * reads again only when that estimate is stale or nears the reserve.
 */
#include "engine/free_space_watch.h"

#include "engine/run_plan.h"

namespace {

constexpr std::int64_t readInterval = 64 * fillBlockBytes;

}  // namespace

std::optional<platform::VolumeSpace> FreeSpaceWatch::readNow() {
    ++reads_;
    const std::optional<platform::VolumeSpace> space = reader_ ? reader_() : std::nullopt;
    if (space) {
        aboveReserveAtRead_ = space->freeBytes - reserve_;
        sinceRead_ = 0;
    }
    return space;
}

std::optional<bool> FreeSpaceWatch::roomForBlock() {
    const std::int64_t estimate = aboveReserveAtRead_ - sinceRead_;
    // With nothing written since the last reading, that reading still holds.
    if (sinceRead_ > 0 &&
        (sinceRead_ >= readInterval || estimate < readInterval + fillBlockBytes)) {
        if (!readNow()) return std::nullopt;
    }
    return aboveReserveAtRead_ - sinceRead_ >= fillBlockBytes;
}
