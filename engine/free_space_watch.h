// The free space of a volume, as a run that fills it follows it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "platform/files.h"

// How a run reads the free space of its volume (a test or a benchmark may give its own).
using FreeSpaceReader = std::function<std::optional<platform::VolumeSpace>()>;

// The free space above a reserve: read at the start, then again only when a reading is
// due. Far from the reserve a reading is due every 64 MiB written; within 64 MiB of
// it, before every block. The run spends its time writing, and another program's writes
// near the end are seen before the next block.
class FreeSpaceWatch {
public:
    FreeSpaceWatch(FreeSpaceReader reader, std::int64_t reserveBytes)
        : reader_(std::move(reader)), reserve_(reserveBytes) {}

    // A reading now; nullopt when the space cannot be read.
    std::optional<platform::VolumeSpace> readNow();

    // Whether one more block fits above the reserve, from a reading when one is due;
    // nullopt when the space cannot be read. A no always comes from a fresh reading.
    std::optional<bool> roomForBlock();

    // The reserve from now on.
    void setReserve(std::int64_t reserveBytes) {
        aboveReserveAtRead_ += reserve_ - reserveBytes;
        reserve_ = reserveBytes;
    }

    // The run wrote `bytes` since.
    void wrote(std::int64_t bytes) { sinceRead_ += bytes; }
    std::int64_t reads() const { return reads_; }

private:
    FreeSpaceReader reader_;
    std::int64_t reserve_;
    std::int64_t aboveReserveAtRead_ = 0;
    std::int64_t sinceRead_ = 0;
    std::int64_t reads_ = 0;
};
