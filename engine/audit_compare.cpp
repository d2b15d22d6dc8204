/*
 * Sorts what the audit reads from a device's free space into kinds of bytes by comparing it with
 * what the run should have left there. AuditExpectation holds the fill type and, when given, the
 * run's layout, which orderedLayout puts in device order first. compare splits each free range
 * around its unreadable parts and cuts the readable rest into pieces by origin: a fill file's
 * extent, space the run left free, its own records, or plain free space with no layout.
 * comparePiece then counts each piece step by step and block by block. addAuditCounts sums the
 * counts of separate reads, and setAsideBecameUsed moves differing bytes that are no longer free
 * into becameUsedBytes.
 */
#include "engine/audit_compare.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/pattern_source.h"

using platform::DeviceRange;

namespace {

// Compared in steps that stay in the processor's cache, a multiple of 64 bytes so that
// the random stream runs on unbroken.
constexpr std::size_t stepBytes = 64 * 1024;

// Holds two 64 KiB steps, one of zeros and one of 0xFF bytes, compared against whole steps or any
// part of one.
struct ConstantSteps {
    unsigned char zero[stepBytes];
    unsigned char one[stepBytes];
    ConstantSteps() {
        std::memset(zero, 0x00, stepBytes);
        std::memset(one, 0xFF, stepBytes);
    }
};
// Built once, on the first call; the constructor of AuditExpectation makes that call early.
const ConstantSteps& constantSteps() {
    static const ConstantSteps steps;
    return steps;
}

// `size` must be at most stepBytes, the length of the zero step it is compared with.
bool allZero(const unsigned char* data, std::size_t size) {
    return std::memcmp(data, constantSteps().zero, size) == 0;
}

// Adds `range` after those in `ranges`, joined with the last where it touches it and is
// of its kind.
void appendRange(std::vector<AuditRange>& ranges, const AuditRange& range) {
    // Empty ranges are dropped. A range is joined only when it starts exactly where the last ends:
    // {0,512} then {512,512} gives {0,1024}. A range that overlaps the last, or comes before it,
    // is added apart.
    if (range.bytes <= 0) return;
    if (!ranges.empty() && ranges.back().end() == range.offset) {
        ranges.back().bytes += range.bytes;
        return;
    }
    ranges.push_back(range);
}

// As appendRange, but only as many as the audit keeps: past them a range may still
// lengthen the last one.
void appendKept(std::vector<AuditRange>& ranges, const AuditRange& range) {
    // Once auditRangesKept ranges are held, any range that does not touch the last is dropped; the
    // byte counts are kept elsewhere and are not affected.
    const bool joins = !ranges.empty() && ranges.back().end() == range.offset;
    if (joins || ranges.size() < auditRangesKept) appendRange(ranges, range);
}

// The parts of `part` outside `holes` (in order).
template <typename Take>
void outside(DeviceRange part, const std::vector<DeviceRange>& holes, Take take) {
    // `holes` must be sorted by offset. `at` moves past each hole, and max keeps it from going
    // back for a hole that ends inside one before it. Part {0,100} with holes {10,20} and {50,10}
    // gives {0,10}, {30,20} and {60,40}.
    std::int64_t at = part.offset;
    for (const DeviceRange& hole : holes) {
        if (hole.end() <= at) continue;
        if (hole.offset >= part.end()) break;
        if (hole.offset > at) take(DeviceRange{at, hole.offset - at});
        at = std::max(at, hole.end());
    }
    if (at < part.end()) take(DeviceRange{at, part.end() - at});
}

// The parts of `part` inside `ranges` (in order).
template <typename Take>
void inside(DeviceRange part, const std::vector<DeviceRange>& ranges, Take take) {
    // Finds the first range ending after part.offset, which needs `ranges` sorted and apart so
    // that their ends ascend. Each range is clipped to `part`: ranges {0,10} and {20,10} with part
    // {5,20} give {5,5} and {20,5}.
    auto first = std::lower_bound(ranges.begin(), ranges.end(), part.offset,
                                  [](const DeviceRange& range, std::int64_t at) { return range.end() <= at; });
    for (; first != ranges.end() && first->offset < part.end(); ++first) {
        const std::int64_t from = std::max(first->offset, part.offset);
        const std::int64_t to = std::min(first->end(), part.end());
        if (to > from) take(DeviceRange{from, to - from});
    }
}

}  // namespace

RunLayout orderedLayout(RunLayout layout) {
    // Sorted by device offset, then empty extents and any that start inside the last one kept are
    // dropped, so the lower_bound in piecesOf sees extents that ascend and do not overlap.
    std::sort(layout.written.begin(), layout.written.end(), [](const WrittenExtent& a, const WrittenExtent& b) {
        return a.device.offset < b.device.offset;
    });
    std::vector<WrittenExtent> apart;
    for (const WrittenExtent& extent : layout.written) {
        if (extent.device.bytes <= 0) continue;
        if (!apart.empty() && extent.device.offset < apart.back().device.end()) continue;
        apart.push_back(extent);
    }
    layout.written = std::move(apart);
    std::vector<DeviceRange> leftFree;
    std::sort(layout.leftFree.begin(), layout.leftFree.end(),
              [](const DeviceRange& a, const DeviceRange& b) { return a.offset < b.offset; });
    for (const DeviceRange& range : layout.leftFree) {
        if (range.bytes <= 0) continue;
        // Left-free ranges that overlap or touch are merged: {0,10}, {5,10} and {15,5} become
        // {0,20}.
        if (!leftFree.empty() && range.offset <= leftFree.back().end()) {
            leftFree.back().bytes = std::max(leftFree.back().end(), range.end()) - leftFree.back().offset;
        } else {
            leftFree.push_back(range);
        }
    }
    layout.leftFree = std::move(leftFree);
    return layout;
}

// The layout is put in order here, once, so that piecesOf can search it from const calls on any
// thread.
AuditExpectation::AuditExpectation(FillType fillType, std::optional<RunLayout> layout)
    : fillType_(fillType), layout_(layout ? std::optional<RunLayout>(orderedLayout(std::move(*layout))) : std::nullopt) {
    constantSteps();  // made once, before the readers' threads ask for it
}

void AuditExpectation::piecesOf(DeviceRange part, std::vector<Piece>& pieces) const {
    // Without a layout every byte is plain free space. Then a random fill has nothing to compare
    // with, and its non-zero blocks count as unwritten.
    if (!layout_) {
        pieces.push_back({part, Origin::Free, nullptr});
        return;
    }
    // What no fill file covered: in the space the run left free, or else taken by its
    // own records.
    const auto notWritten = [&](DeviceRange stretch) {
        // For example, stretch {0,100} with left-free {20,30} gives Records {0,20}, LeftFree
        // {20,30} and Records {50,50}.
        std::int64_t at = stretch.offset;
        inside(stretch, layout_->leftFree, [&](DeviceRange left) {
            if (left.offset > at) pieces.push_back({{at, left.offset - at}, Origin::Records, nullptr});
            pieces.push_back({left, Origin::LeftFree, nullptr});
            at = left.end();
        });
        if (at < stretch.end()) pieces.push_back({{at, stretch.end() - at}, Origin::Records, nullptr});
    };
    const std::vector<WrittenExtent>& written = layout_->written;
    // Starts at the first extent that ends after part.offset. The loop then alternates: where an
    // extent covers `at`, a Written piece points at it; the gap before the next extent goes to
    // notWritten. These pointers stay valid while the expectation lives, since the layout does not
    // change after construction.
    auto extent = std::lower_bound(written.begin(), written.end(), part.offset,
                                   [](const WrittenExtent& e, std::int64_t at) { return e.device.end() <= at; });
    std::int64_t at = part.offset;
    while (at < part.end()) {
        if (extent != written.end() && extent->device.offset <= at) {
            const std::int64_t to = std::min(part.end(), extent->device.end());
            pieces.push_back({{at, to - at}, Origin::Written, &*extent});
            at = to;
            ++extent;
            continue;
        }
        const std::int64_t to = extent == written.end() ? part.end() : std::min(part.end(), extent->device.offset);
        notWritten({at, to - at});
        at = to;
    }
}

void AuditExpectation::comparePiece(const unsigned char* data, const Piece& piece, std::int64_t blockBytes,
                                    AuditCounts& counts) const {
    // Holds the random bytes expected for one step, 64 KiB on the stack for each call.
    alignas(64) unsigned char made[stepBytes];
    const unsigned char* expected = nullptr;
    std::optional<PatternSource> stream;
    std::int64_t fileAt = 0;  // random, written: the file offset of the step
    if (fillType_ == FillType::AllZero) {
        expected = constantSteps().zero;
    } else if (fillType_ == FillType::AllOne) {
        expected = constantSteps().one;
    } else if (piece.origin == Origin::Written) {
        // A piece starting 4,096 bytes into an extent at file offset 1,048,576 begins at file
        // offset 1,052,672. The stream is seeded with the file's seed and skipped that far, so it
        // yields the bytes written there.
        fileAt = piece.written->fileOffset + (piece.device.offset - piece.written->device.offset);
        stream.emplace(FillType::Random, piece.written->fileSeed);
        stream->skip(static_cast<std::uint64_t>(fileAt));
        expected = made;
    }
    // The block size is held between 512 and stepBytes: 4,096 stays 4,096, 0 gives 512, and 1 MiB
    // gives 65,536.
    const auto unit = static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(blockBytes, 512),
                                                                      static_cast<std::int64_t>(stepBytes)));
    for (std::int64_t done = 0; done < piece.device.bytes;) {
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(stepBytes, piece.device.bytes - done));
        const unsigned char* read = data + done;
        if (stream) {
            stream->fill(made, step);
            // Past the file's end its last block reads as zeros.
            const std::int64_t inFile = piece.written->fileBytes - fileAt;
            if (inFile < static_cast<std::int64_t>(step)) {
                const auto from = static_cast<std::size_t>(std::max<std::int64_t>(inFile, 0));
                std::memset(made + from, 0, step - from);
            }
            fileAt += static_cast<std::int64_t>(step);
        }
        // The quick path: a step that matches the pattern as a whole needs no block-by-block
        // count.
        if (expected && std::memcmp(read, expected, step) == 0) {
            counts.patternBytes += static_cast<std::int64_t>(step);
            done += static_cast<std::int64_t>(step);
            continue;
        }
        // Block by block, where the step as a whole does not hold the pattern.
        for (std::size_t at = 0; at < step; at += unit) {
            const std::size_t size = std::min(unit, step - at);
            const auto bytes = static_cast<std::int64_t>(size);
            const std::int64_t offset = piece.device.offset + done + static_cast<std::int64_t>(at);
            // The order decides each kind: a match with the pattern counts as pattern even when it
            // is zeros, then zeros, then records. Bytes of left-free space, or of any piece with
            // nothing expected, count as unwritten. Only what remains, in a Written or Free piece
            // with something expected, is differing and has its range kept.
            if (expected && std::memcmp(read + at, expected + at, size) == 0) {
                counts.patternBytes += bytes;
            } else if (allZero(read + at, size)) {
                counts.zeroBytes += bytes;
            } else if (piece.origin == Origin::Records) {
                counts.recordsBytes += bytes;
            } else if (!expected || piece.origin == Origin::LeftFree) {
                counts.unwrittenBytes += bytes;
            } else {
                counts.differingBytes += bytes;
                // This keeps every differing range, with no limit; the limit applies when
                // addAuditCounts sums the counts.
                appendRange(counts.differing, {offset, bytes});
            }
        }
        done += static_cast<std::int64_t>(step);
    }
}

// `data` holds the bytes of `range`, so every free part must lie inside it. readBytes also counts
// the part's unreadable bytes, which are counted again in unreadableBytes.
void AuditExpectation::compare(const unsigned char* data, DeviceRange range, const std::vector<DeviceRange>& free,
                               const std::vector<DeviceRange>& unreadable, std::int64_t blockBytes,
                               AuditCounts& counts) const {
    std::vector<Piece> pieces;
    for (const DeviceRange& part : free) {
        counts.readBytes += part.bytes;
        inside(part, unreadable, [&](DeviceRange failed) {
            counts.unreadableBytes += failed.bytes;
            appendRange(counts.unreadable, {failed.offset, failed.bytes});
        });
        outside(part, unreadable, [&](DeviceRange readable) {
            // The piece list is reused for each readable part, and only cleared between them.
            pieces.clear();
            piecesOf(readable, pieces);
            for (const Piece& piece : pieces) {
                // A piece's bytes begin at its distance from the start of `range`.
                comparePiece(data + (piece.device.offset - range.offset), piece, blockBytes, counts);
            }
        });
    }
}

void AuditExpectation::compareJournal(const unsigned char* data, DeviceRange range,
                                      const std::vector<DeviceRange>& unreadable, std::int64_t blockBytes,
                                      AuditCounts& counts) {
    const auto unit = static_cast<std::int64_t>(std::min<std::int64_t>(std::max<std::int64_t>(blockBytes, 512),
                                                                       static_cast<std::int64_t>(stepBytes)));
    // journalBytes counts the whole range, unreadable bytes included, which are also added to
    // unreadableBytes.
    counts.journalBytes += range.bytes;
    inside(range, unreadable, [&](DeviceRange failed) {
        counts.unreadableBytes += failed.bytes;
        appendRange(counts.unreadable, {failed.offset, failed.bytes});
    });
    outside(range, unreadable, [&](DeviceRange readable) {
        for (std::int64_t at = readable.offset; at < readable.end(); at += unit) {
            const auto size = static_cast<std::size_t>(std::min(unit, readable.end() - at));
            // Any block of the journal that is not all zeros counts as records; the fill pattern
            // is not looked for here.
            if (!allZero(data + (at - range.offset), size)) counts.journalRecordsBytes += static_cast<std::int64_t>(size);
        }
    });
}

// Counts are summed. Ranges from `later` join the total's last range only when they follow it
// directly, so sums taken in device order keep fewer, longer ranges.
void addAuditCounts(AuditCounts& total, const AuditCounts& later) {
    total.readBytes += later.readBytes;
    total.patternBytes += later.patternBytes;
    total.zeroBytes += later.zeroBytes;
    total.differingBytes += later.differingBytes;
    total.unwrittenBytes += later.unwrittenBytes;
    total.recordsBytes += later.recordsBytes;
    total.unreadableBytes += later.unreadableBytes;
    total.becameUsedBytes += later.becameUsedBytes;
    total.journalBytes += later.journalBytes;
    total.journalRecordsBytes += later.journalRecordsBytes;
    for (const AuditRange& range : later.differing) appendKept(total.differing, range);
    for (const AuditRange& range : later.unreadable) appendKept(total.unreadable, range);
}

// `stillFree` must be sorted and apart. Each differing range keeps only its parts that are still
// free, and the rest moves to becameUsedBytes: with {0,8192} and only {4096,4096} still free,
// {4096,4096} is kept and 4,096 bytes move.
void setAsideBecameUsed(AuditCounts& counts, const std::vector<DeviceRange>& stillFree) {
    std::vector<AuditRange> differing;
    for (const AuditRange& range : counts.differing) {
        std::int64_t free = 0;
        inside({range.offset, range.bytes}, stillFree, [&](DeviceRange part) {
            free += part.bytes;
            appendRange(differing, {part.offset, part.bytes});
        });
        const std::int64_t taken = range.bytes - free;
        counts.differingBytes -= taken;
        counts.becameUsedBytes += taken;
    }
    counts.differing = std::move(differing);
}
