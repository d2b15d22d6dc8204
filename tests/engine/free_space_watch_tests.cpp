// How a run follows the free space of its volume: on a volume of the test's own, whose
// reader is scripted, a run writes block by block while the watch says there is room.
// Far from the reserve the space is read every 64 MiB written, within 64 MiB of it
// before every block; a no always comes from a fresh reading, and a reading that fails
// is told as such.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/free_space_watch.h"
#include "engine/run_plan.h"
#include "platform/files.h"

namespace {

constexpr std::int64_t mib = 1048576;
constexpr std::int64_t gib = 1024 * mib;

// A volume whose free space the test sets; the run's writes take from it. Every reading
// is noted with how much the run had written by then.
struct ScriptedVolume {
    std::int64_t freeBytes = 0;
    bool readable = true;
    std::int64_t runWritten = 0;
    std::vector<std::int64_t> readsAtMiB;

    FreeSpaceReader reader() {
        return [this]() -> std::optional<platform::VolumeSpace> {
            readsAtMiB.push_back(runWritten / mib);
            if (!readable) return std::nullopt;
            platform::VolumeSpace space;
            space.freeBytes = freeBytes;
            space.blockBytes = 4096;
            space.totalBytes = 64 * gib;
            return space;
        };
    }

    // The run's watch, from its first reading: `free` bytes free.
    FreeSpaceWatch startWatching(std::int64_t free, std::int64_t reserve) {
        freeBytes = free;
        FreeSpaceWatch watch(reader(), reserve);
        EXPECT_TRUE(watch.readNow());
        return watch;
    }

    // One block of the run, written.
    void writeBlock(FreeSpaceWatch& watch) {
        freeBytes -= mib;
        runWritten += mib;
        watch.wrote(mib);
    }

    // Blocks while the watch says there is room, at most `blocks`; answers its last
    // answer (nullopt: the space could not be read).
    std::optional<bool> writeWhileRoom(FreeSpaceWatch& watch, std::int64_t blocks) {
        std::optional<bool> room;
        for (std::int64_t block = 0; block < blocks; ++block) {
            room = watch.roomForBlock();
            if (!room || !*room) return room;
            writeBlock(watch);
        }
        return room;
    }
};

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> values;
    for (std::int64_t value = from; value <= to; ++value) values.push_back(value);
    return values;
}

TEST(FreeSpaceWatch, FarFromTheReserveReadsOncePer64MiBWritten) {
    ScriptedVolume volume;
    FreeSpaceWatch watch = volume.startWatching(10 * gib, 1 * gib);
    EXPECT_EQ(volume.writeWhileRoom(watch, 200), std::optional<bool>(true));
    EXPECT_EQ(volume.readsAtMiB, (std::vector<std::int64_t>{0, 64, 128, 192}));
    EXPECT_EQ(watch.reads(), 4);
}

TEST(FreeSpaceWatch, WithinSixtyFourMiBOfTheReserveReadsBeforeEveryBlock) {
    ScriptedVolume volume;
    const std::int64_t reserve = 5 * mib;
    FreeSpaceWatch watch = volume.startWatching(reserve + 100 * mib, reserve);
    EXPECT_EQ(volume.writeWhileRoom(watch, 1000), std::optional<bool>(false));
    // Every block of the run's last 64 MiB was preceded by a reading, and the run took
    // the space down to the reserve exactly.
    EXPECT_EQ(volume.runWritten, 100 * mib);
    EXPECT_EQ(volume.freeBytes, reserve);
    std::vector<std::int64_t> expected{0};
    for (const std::int64_t at : range(36, 100)) expected.push_back(at);
    EXPECT_EQ(volume.readsAtMiB, expected);
}

TEST(FreeSpaceWatch, AnotherProgramsWritesNearTheReserveAreSeenBeforeTheNextBlock) {
    ScriptedVolume volume;
    const std::int64_t reserve = 8 * mib;
    FreeSpaceWatch watch = volume.startWatching(reserve + 20 * mib, reserve);
    ASSERT_EQ(volume.writeWhileRoom(watch, 10), std::optional<bool>(true));
    // Another program takes 7 MiB and a little, then gives 3 MiB back: each is seen
    // before the run's next block.
    volume.freeBytes -= 7 * mib + 4096;
    ASSERT_EQ(volume.writeWhileRoom(watch, 1), std::optional<bool>(true));
    volume.freeBytes += 3 * mib;
    EXPECT_EQ(volume.writeWhileRoom(watch, 1000), std::optional<bool>(false));
    EXPECT_EQ(volume.runWritten, (10 + 1 + 4) * mib);
    EXPECT_GE(volume.freeBytes, reserve);
    EXPECT_LT(volume.freeBytes, reserve + mib);
}

TEST(FreeSpaceWatch, ANoAlwaysComesFromAFreshReading) {
    // A reading far from the reserve lets the run write on it for a while. Whatever
    // other programs do meanwhile, the run is never told no on the strength of an
    // older reading than its last block: one that freed space is seen, and the run
    // goes on; and the no is true of the volume as it is.
    struct Step {
        const char* what;
        std::int64_t freedByAnother;  // before the step's blocks
        std::int64_t blocks;          // at most
    };
    const Step steps[] = {
        {"far from the reserve, on the first reading", 0, 20},
        {"another program frees 40 MiB as the old reading runs out", 40 * mib, 40},
        {"another program takes 50 MiB", -50 * mib, 5},
        {"another program frees 2 MiB and a half", 2 * mib + mib / 2, 1000},
    };
    ScriptedVolume volume;
    const std::int64_t reserve = 3 * mib;
    FreeSpaceWatch watch = volume.startWatching(reserve + 90 * mib, reserve);
    int noes = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        volume.freeBytes += step.freedByAnother;
        for (std::int64_t block = 0; block < step.blocks; ++block) {
            const std::int64_t writtenBefore = volume.runWritten;
            const std::size_t readsBefore = volume.readsAtMiB.size();
            const std::optional<bool> room = watch.roomForBlock();
            ASSERT_TRUE(room);
            if (*room) {
                volume.writeBlock(watch);
                continue;
            }
            ++noes;
            EXPECT_EQ(volume.readsAtMiB.size(), readsBefore + 1) << "a no from an old reading";
            EXPECT_EQ(volume.readsAtMiB.back() * mib, writtenBefore);
            EXPECT_LT(volume.freeBytes - reserve, mib) << "a no with room for a block";
            break;
        }
    }
    EXPECT_EQ(noes, 1);
    // 90 MiB, 40 freed, 50 taken, 2 and a half freed: every whole block above the reserve.
    EXPECT_EQ(volume.runWritten, (90 + 40 - 50 + 2) * mib);
}

TEST(FreeSpaceWatch, ANewReserveCountsFromTheLastReading) {
    ScriptedVolume volume;
    const std::int64_t workingReserve = 10 * mib;
    FreeSpaceWatch watch =
        volume.startWatching(workingReserve + 30 * mib + mib / 2, workingReserve);
    EXPECT_EQ(volume.writeWhileRoom(watch, 1000), std::optional<bool>(false));
    EXPECT_EQ(volume.runWritten, 30 * mib);
    // At the working reserve the run goes on to the full volume: all its room is there
    // at once, and the run ends with less than a block free.
    watch.setReserve(0);
    EXPECT_EQ(watch.roomForBlock(), std::optional<bool>(true));
    EXPECT_EQ(volume.writeWhileRoom(watch, 1000), std::optional<bool>(false));
    EXPECT_EQ(volume.runWritten, 40 * mib);
    EXPECT_EQ(volume.freeBytes, mib / 2);

    // A reserve raised far from the last reading: no block goes into it.
    ScriptedVolume raised;
    FreeSpaceWatch raisedWatch = raised.startWatching(500 * mib, 0);
    ASSERT_EQ(raised.writeWhileRoom(raisedWatch, 10), std::optional<bool>(true));
    raisedWatch.setReserve(400 * mib);
    EXPECT_EQ(raised.writeWhileRoom(raisedWatch, 1000), std::optional<bool>(false));
    EXPECT_EQ(raised.freeBytes, 400 * mib);
}

TEST(FreeSpaceWatch, AReadingThatFailsIsToldAndTriedAgain) {
    // No reader at all, and a reader that fails: neither gives a reading.
    FreeSpaceWatch none(FreeSpaceReader{}, 0);
    EXPECT_EQ(none.readNow(), std::nullopt);

    ScriptedVolume volume;
    volume.freeBytes = 200 * mib;
    volume.readable = false;
    FreeSpaceWatch watch(volume.reader(), 100 * mib);
    EXPECT_EQ(watch.readNow(), std::nullopt);

    volume.readable = true;
    ASSERT_TRUE(watch.readNow());
    ASSERT_EQ(volume.writeWhileRoom(watch, 40), std::optional<bool>(true));
    // Within 64 MiB of the reserve a reading is due before the next block: when it
    // fails the answer is unknown, never a yes or a no from the old reading.
    volume.readable = false;
    const std::size_t readsBefore = volume.readsAtMiB.size();
    EXPECT_EQ(watch.roomForBlock(), std::nullopt);
    EXPECT_EQ(watch.roomForBlock(), std::nullopt);
    EXPECT_EQ(volume.readsAtMiB.size(), readsBefore + 2) << "a failed reading is tried again";
    // Once the volume can be read again, the run goes on to the reserve.
    volume.readable = true;
    EXPECT_EQ(volume.writeWhileRoom(watch, 1000), std::optional<bool>(false));
    EXPECT_EQ(volume.freeBytes, 100 * mib);
}

}  // namespace
