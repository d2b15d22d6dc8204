// The room the data phase of a full wipe leaves free for the metadata sweep: enough for
// the directories of the files the sweep will make (192 bytes each, from the volume's
// count of free entries and the plan's limit on files), never below 16 nor above 256
// MiB, and never more than a sixteenth of the free space, though at least one block.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/metadata_sweep.h"
#include "engine/run_plan.h"
#include "platform/files.h"

namespace {

constexpr std::int64_t mib = 1048576;
constexpr std::int64_t gib = 1024 * mib;
constexpr std::int64_t tib = 1024 * gib;
constexpr std::int64_t perFile = 192;
constexpr std::int64_t floorBytes = 16 * mib;
constexpr std::int64_t ceilingBytes = 256 * mib;
// The sweep makes a few files beyond the volume's own count of free entries.
constexpr std::int64_t beyondCount = 64;

struct RoomCase {
    const char* what;
    std::int64_t freeBytes;
    std::int64_t totalBytes;
    std::int64_t freeEntries;  // -1: the volume keeps no count
    std::int64_t filesAtMost;
    std::int64_t room;
};

constexpr std::int64_t defaultFilesAtMost = RunPlan{}.metadataFilesAtMost;

const RoomCase roomCases[] = {
    // No count of free entries (btrfs, Windows): the floor.
    {"no count of free entries", tib, tib, -1, defaultFilesAtMost, floorBytes},
    {"no free entry left", tib, tib, 0, defaultFilesAtMost, floorBytes},
    {"few entries: the floor", tib, tib, 1000, defaultFilesAtMost, floorBytes},
    // Around the floor: the first entry count whose directories need more than it.
    {"just under the floor", tib, tib, floorBytes / perFile - beyondCount, defaultFilesAtMost,
     floorBytes},
    {"just over the floor", tib, tib, floorBytes / perFile - beyondCount + 1, defaultFilesAtMost,
     (floorBytes / perFile + 1) * perFile},
    {"between the bounds", tib, tib, 1000000, defaultFilesAtMost,
     (1000000 + beyondCount) * perFile},
    // Around the ceiling.
    {"just under the ceiling", tib, tib, ceilingBytes / perFile - beyondCount, defaultFilesAtMost,
     ceilingBytes / perFile * perFile},
    {"just over the ceiling", tib, tib, ceilingBytes / perFile - beyondCount + 1,
     defaultFilesAtMost, ceilingBytes},
    {"far more entries than the ceiling needs", 100 * tib, 100 * tib, 1000000000, 2000000000,
     ceilingBytes},
    // The plan's limit on files keeps the room to what the sweep may make.
    {"the plan's limit on files", tib, tib, 1000000, 100000, 100000 * perFile},
    {"a limit below the floor's worth", tib, tib, 1000000, 10, floorBytes},
    // A sixteenth of the free space at most: a small volume keeps it for the data.
    {"a sixteenth of the free space", 128 * mib, 128 * mib, -1, defaultFilesAtMost, 8 * mib},
    {"a sixteenth of 2 GiB caps many entries", 2 * gib, 4 * gib, 10000000, 10000000,
     2 * gib / 16},
    {"a sixteenth, not of the volume's size", 160 * mib, tib, 1000000, defaultFilesAtMost,
     10 * mib},
    {"an odd free space", 100 * mib + 15, 100 * mib + 15, -1, defaultFilesAtMost,
     (100 * mib + 15) / 16},
    // But at least one block.
    {"16 MiB free: one block", 16 * mib, 16 * mib, 5000, defaultFilesAtMost, mib},
    {"8 MiB free: still one block", 8 * mib, 8 * mib, 5000, defaultFilesAtMost, mib},
    {"nothing free: still one block", 0, 8 * mib, 0, defaultFilesAtMost, mib},
};

TEST(SweepRoom, FollowsTheFreeEntriesWithinItsBounds) {
    for (const RoomCase& c : roomCases) {
        SCOPED_TRACE(c.what);
        platform::VolumeSpace space;
        space.freeBytes = c.freeBytes;
        space.totalBytes = c.totalBytes;
        space.blockBytes = 4096;
        space.freeEntries = c.freeEntries;
        RunPlan plan;
        plan.metadataFilesAtMost = c.filesAtMost;
        EXPECT_EQ(sweepRoomBytes(space, plan), c.room);
    }
}

TEST(SweepRoom, NeverShrinksAsTheVolumeHasMoreFreeEntries) {
    // More free entries never leave the sweep less room, across both bounds.
    platform::VolumeSpace space;
    space.freeBytes = space.totalBytes = 100 * tib;
    space.blockBytes = 4096;
    RunPlan plan;
    std::int64_t before = 0;
    for (std::int64_t entries = 0; entries <= 4000000; entries += 12345) {
        space.freeEntries = entries;
        const std::int64_t room = sweepRoomBytes(space, plan);
        EXPECT_GE(room, before) << entries << " free entries";
        EXPECT_GE(room, floorBytes);
        EXPECT_LE(room, ceilingBytes);
        before = room;
    }
    EXPECT_EQ(before, ceilingBytes);
}

}  // namespace
