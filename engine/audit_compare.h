// What an audit expects of each free block, and the comparison of what it read with it,
// block by block, into counts and ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/fill_type.h"
#include "engine/run_outcome.h"
#include "platform/free_space_map.h"

// The differing and unreadable ranges an audit keeps, the first in device order.
inline constexpr std::size_t auditRangesKept = 100;

// Where a fill file of the run lay on the device, and the stream that gave it its bytes.
struct WrittenExtent {
    platform::DeviceRange device;
    std::int64_t fileOffset = 0;  // of device.offset
    std::int64_t fileBytes = 0;   // what the file held: past it its last block reads as zeros
    std::uint64_t fileSeed = 0;   // its pattern source's seed
};

// What a run knew of the volume just before its files went: where they lay, and what it
// left free (its reserve, what the file system kept from it; it held all else).
struct RunLayout {
    std::vector<WrittenExtent> written;  // in device order, none overlapping
    std::vector<platform::DeviceRange> leftFree;  // in device order, joined
};

// Puts a layout's extents in order and drops those that overlap one before them.
RunLayout orderedLayout(RunLayout layout);

// What the free blocks should hold: the pattern everywhere (an audit alone), or after a
// run what that run wrote where it wrote; where it did not write, a block that holds
// neither the pattern nor zeros is the run's own records (taken by it, given back with
// its files) or space it left free, never a difference.
class AuditExpectation {
public:
    AuditExpectation(FillType fillType, std::optional<RunLayout> layout);

    // Compares `data`, the bytes read of `range` (data[0] at range.offset), with what the
    // free blocks in it should hold: the `free` ranges, within `range` and in order, less
    // the `unreadable` ones (in order), block by block of `blockBytes`. Adds to `counts`:
    // the bytes of each kind, the free bytes read, and the ranges (all of them, joined
    // where they touch; unreadable ones as given).
    void compare(const unsigned char* data, platform::DeviceRange range,
                 const std::vector<platform::DeviceRange>& free,
                 const std::vector<platform::DeviceRange>& unreadable, std::int64_t blockBytes,
                 AuditCounts& counts) const;

    // The journal's blocks in `data`: those that are not all zeros hold records.
    static void compareJournal(const unsigned char* data, platform::DeviceRange range,
                               const std::vector<platform::DeviceRange>& unreadable,
                               std::int64_t blockBytes, AuditCounts& counts);

private:
    enum class Origin { Free, Written, LeftFree, Records };
    struct Piece {
        platform::DeviceRange device;
        Origin origin = Origin::Free;
        const WrittenExtent* written = nullptr;
    };
    void piecesOf(platform::DeviceRange part, std::vector<Piece>& pieces) const;
    void comparePiece(const unsigned char* data, const Piece& piece, std::int64_t blockBytes,
                      AuditCounts& counts) const;

    FillType fillType_;
    std::optional<RunLayout> layout_;
};

// Adds the counts of a later stretch of the device to `total`: its ranges after those of
// `total`, joined where they touch, and only as many as `total` keeps (auditRangesKept).
void addAuditCounts(AuditCounts& total, const AuditCounts& later);

// Once the map is read again for `counts`' stretch: the differing bytes outside
// `stillFree` (in order) were taken by a file meanwhile; they count as such, not as
// differing.
void setAsideBecameUsed(AuditCounts& counts, const std::vector<platform::DeviceRange>& stillFree);
