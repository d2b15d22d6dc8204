// The pure parts of the audit: free extents merged into large aligned reads, and the
// bytes read compared with what the free blocks should hold, into counts and ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/audit_compare.h"
#include "engine/audit_reads.h"
#include "engine/pattern_source.h"
#include "engine/run.h"
#include "tests/engine/engine_test_support.h"

namespace {

using platform::DeviceRange;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

std::vector<AuditRead> allReads(AuditReads reads) {
    std::vector<AuditRead> all;
    while (std::optional<AuditRead> read = reads.next()) all.push_back(*read);
    EXPECT_FALSE(reads.next().has_value());
    return all;
}

struct ReadsCase {
    const char* what;
    std::vector<DeviceRange> free;
    std::vector<AuditRead> reads;
};

TEST(AuditReads, MergeFreeExtentsIntoLargeAlignedReads) {
    // Reads of at most 4 MiB, ending at multiples of 4 MiB; gaps under 64 KiB bridged.
    const std::vector<ReadsCase> cases = {
        {"extents that touch are one read", {{8 * KiB, 8 * KiB}, {0, 8 * KiB}, {16 * KiB, 4 * KiB}},
         {{{0, 20 * KiB}, {{0, 20 * KiB}}}}},
        {"a small gap is read with them, not looked at", {{0, 4 * KiB}, {8 * KiB, 4 * KiB}},
         {{{0, 12 * KiB}, {{0, 4 * KiB}, {8 * KiB, 4 * KiB}}}}},
        {"a wide gap is not", {{0, 4 * KiB}, {1 * MiB, 4 * KiB}},
         {{{0, 4 * KiB}, {{0, 4 * KiB}}}, {{1 * MiB, 4 * KiB}, {{1 * MiB, 4 * KiB}}}}},
        {"a long extent is cut at multiples of the read size",
         {{3 * MiB, 6 * MiB}},
         {{{3 * MiB, 1 * MiB}, {{3 * MiB, 1 * MiB}}},
          {{4 * MiB, 4 * MiB}, {{4 * MiB, 4 * MiB}}},
          {{8 * MiB, 1 * MiB}, {{8 * MiB, 1 * MiB}}}}},
        {"a bridge never crosses the read size", {{4 * MiB - 4 * KiB, 4 * KiB}, {4 * MiB + 4 * KiB, 4 * KiB}},
         {{{4 * MiB - 4 * KiB, 4 * KiB}, {{4 * MiB - 4 * KiB, 4 * KiB}}},
          {{4 * MiB + 4 * KiB, 4 * KiB}, {{4 * MiB + 4 * KiB, 4 * KiB}}}}},
        {"nothing free, nothing read", {}, {}},
    };
    for (const ReadsCase& test : cases) {
        SCOPED_TRACE(test.what);
        AuditReads reads(test.free, 4 * MiB, 64 * KiB);
        std::int64_t free = 0;
        for (const DeviceRange& range : test.free) free += range.bytes;
        EXPECT_EQ(reads.freeBytes(), free);
        EXPECT_EQ(allReads(std::move(reads)), test.reads);
    }
}

TEST(AuditReads, EveryFreeByteIsInExactlyOneRead) {
    std::vector<DeviceRange> free;
    for (std::int64_t i = 0; i < 500; ++i) free.push_back({i * 37 * KiB + (i % 3) * MiB * 5, (1 + i % 7) * KiB});
    const std::vector<DeviceRange> joined = joinedRanges(free);
    std::vector<DeviceRange> covered;
    for (const AuditRead& read : allReads(AuditReads(free, 1 * MiB, 16 * KiB))) {
        EXPECT_LE(read.range.bytes, 1 * MiB);
        EXPECT_EQ(read.range.offset / MiB, (read.range.end() - 1) / MiB) << "crosses a read boundary";
        for (const DeviceRange& part : read.free) {
            EXPECT_GE(part.offset, read.range.offset);
            EXPECT_LE(part.end(), read.range.end());
            covered.push_back(part);
        }
    }
    EXPECT_EQ(joinedRanges(covered), joined);
}

// A device of `bytes` read into memory, all `fill`.
struct Device {
    std::vector<unsigned char> bytes;
    Device(std::int64_t size, unsigned char fill) : bytes(static_cast<std::size_t>(size), fill) {}
    void set(std::int64_t offset, unsigned char value) { bytes[static_cast<std::size_t>(offset)] = value; }
    void fillFrom(DeviceRange range, PatternSource source) {
        source.fill(bytes.data() + range.offset, static_cast<std::size_t>(range.bytes));
    }
    AuditCounts audit(const AuditExpectation& expected, std::vector<DeviceRange> free,
                      std::vector<DeviceRange> unreadable = {}) const {
        AuditCounts counts;
        expected.compare(bytes.data(), {0, static_cast<std::int64_t>(bytes.size())}, free, unreadable, 4 * KiB,
                         counts);
        return counts;
    }
};

TEST(AuditCompare, ConstantPatternsAreComparedBlockByBlock) {
    Device device(1 * MiB, 0x00);
    device.set(8 * KiB + 5, 0x41);            // one block
    device.set(200 * KiB, 0x42);              // two blocks side by side: one range
    device.set(204 * KiB + 4095, 0x43);
    device.set(600 * KiB, 0x44);              // in a used block between free ranges
    const AuditExpectation zero(FillType::AllZero, std::nullopt);
    const AuditCounts counts = device.audit(zero, {{0, 512 * KiB}, {700 * KiB, 100 * KiB}});
    EXPECT_EQ(counts.readBytes, 612 * KiB);
    EXPECT_EQ(counts.differingBytes, 12 * KiB);
    EXPECT_EQ(counts.patternBytes, 600 * KiB);
    EXPECT_EQ(counts.differing, (std::vector<AuditRange>{{8 * KiB, 4 * KiB}, {200 * KiB, 8 * KiB}}));

    // 0xFF: a block of zeros is clean (a discarded one), a block of anything else is not.
    Device ones(64 * KiB, 0xFF);
    for (std::int64_t i = 0; i < 4 * KiB; ++i) ones.set(16 * KiB + i, 0x00);
    ones.set(40 * KiB, 0x00);
    const AuditCounts oneCounts = ones.audit(AuditExpectation(FillType::AllOne, std::nullopt), {{0, 64 * KiB}});
    EXPECT_EQ(oneCounts.zeroBytes, 4 * KiB);
    EXPECT_EQ(oneCounts.differingBytes, 4 * KiB);
    EXPECT_EQ(oneCounts.patternBytes, 56 * KiB);
}

TEST(AuditCompare, UnreadableBlocksAreCountedApartAndNotCompared) {
    Device device(256 * KiB, 0x00);
    device.set(100 * KiB, 0x55);  // inside what could not be read: its bytes mean nothing
    const AuditCounts counts = device.audit(AuditExpectation(FillType::AllZero, std::nullopt), {{0, 256 * KiB}},
                                            {{96 * KiB, 8 * KiB}});
    EXPECT_EQ(counts.unreadableBytes, 8 * KiB);
    EXPECT_EQ(counts.unreadable, (std::vector<AuditRange>{{96 * KiB, 8 * KiB}}));
    EXPECT_EQ(counts.differingBytes, 0);
    EXPECT_EQ(counts.patternBytes, 248 * KiB);
}

TEST(AuditCompare, AfterARunEachBlockIsComparedWithWhatTheRunWroteThere) {
    // Two extents of one random file, out of order on the device; space the run left
    // free; and between them blocks the run's records took.
    const std::uint64_t seed = fileStreamSeed(77, 2);
    RunLayout layout;
    layout.written = {{{256 * KiB, 128 * KiB}, 64 * KiB, 1 * MiB, seed},
                      {{64 * KiB, 64 * KiB}, 0, 1 * MiB, seed},
                      {{512 * KiB, 32 * KiB}, 192 * KiB, 200 * KiB, seed}};  // the file's end in it
    layout.leftFree = {{0, 32 * KiB}};
    Device device(1 * MiB, 0x00);
    PatternSource atStart(FillType::Random, seed);
    device.fillFrom({64 * KiB, 64 * KiB}, atStart);
    PatternSource further(FillType::Random, seed);
    further.skip(64 * KiB);
    device.fillFrom({256 * KiB, 128 * KiB}, further);
    PatternSource last(FillType::Random, seed);
    last.skip(192 * KiB);
    device.fillFrom({512 * KiB, 8 * KiB}, last);  // 200 KiB: the rest of the extent reads as zeros
    device.set(300 * KiB + 17, device.bytes[300 * KiB + 17] ^ 0x01);  // one bit the medium lost
    device.set(4 * KiB, 0x61);    // left free: the run did not write it
    device.set(40 * KiB, 0x62);   // the run's own records
    const std::vector<DeviceRange> free = {{0, 640 * KiB}};

    const AuditCounts counts = device.audit(AuditExpectation(FillType::Random, layout), free);
    EXPECT_EQ(counts.differing, (std::vector<AuditRange>{{300 * KiB, 4 * KiB}}));
    EXPECT_EQ(counts.differingBytes, 4 * KiB);
    EXPECT_EQ(counts.patternBytes, 64 * KiB + 124 * KiB + 32 * KiB);
    EXPECT_EQ(counts.unwrittenBytes, 4 * KiB);
    EXPECT_EQ(counts.recordsBytes, 4 * KiB);
    EXPECT_EQ(counts.readBytes, 640 * KiB);
    EXPECT_EQ(counts.zeroBytes, 640 * KiB - 220 * KiB - 12 * KiB);

    // Zero fill: only a block the run wrote can differ; where it did not write, a block
    // of anything else is the run's records or space it left free. An audit alone
    // compares every block.
    Device zeros(128 * KiB, 0x00);
    zeros.set(4 * KiB, 0x61);
    zeros.set(40 * KiB, 0x62);
    zeros.set(100 * KiB, 0x63);
    const AuditCounts afterRun = zeros.audit(AuditExpectation(FillType::AllZero, layout), {{0, 128 * KiB}});
    EXPECT_EQ(afterRun.differing, (std::vector<AuditRange>{{100 * KiB, 4 * KiB}}));
    EXPECT_EQ(afterRun.unwrittenBytes, 4 * KiB);
    EXPECT_EQ(afterRun.recordsBytes, 4 * KiB);
    const AuditCounts alone = zeros.audit(AuditExpectation(FillType::AllZero, std::nullopt), {{0, 128 * KiB}});
    EXPECT_EQ(alone.differing, (std::vector<AuditRange>{{4 * KiB, 4 * KiB}, {40 * KiB, 4 * KiB}, {100 * KiB, 4 * KiB}}));
    EXPECT_EQ(alone.differingBytes, 12 * KiB);
}

TEST(AuditCompare, TheJournalsBlocksHoldRecordsWhereTheyAreNotZeros) {
    Device device(64 * KiB, 0x00);
    device.set(12 * KiB, 0x01);
    device.set(13 * KiB, 0x01);
    device.set(60 * KiB, 0x01);
    AuditCounts counts;
    AuditExpectation::compareJournal(device.bytes.data(), {0, 64 * KiB}, {{56 * KiB, 8 * KiB}}, 4 * KiB, counts);
    EXPECT_EQ(counts.journalBytes, 64 * KiB);
    EXPECT_EQ(counts.journalRecordsBytes, 4 * KiB);
    EXPECT_EQ(counts.unreadableBytes, 8 * KiB);
}

TEST(AuditCounts, LaterReadsJoinAndOnlyTheFirstRangesAreKept) {
    AuditCounts total;
    AuditCounts first;
    first.differingBytes = 4 * KiB;
    first.differing = {{0, 4 * KiB}};
    addAuditCounts(total, first);
    AuditCounts second;  // goes on where the first ended: one range
    second.differingBytes = 4 * KiB;
    second.differing = {{4 * KiB, 4 * KiB}};
    addAuditCounts(total, second);
    EXPECT_EQ(total.differing, (std::vector<AuditRange>{{0, 8 * KiB}}));
    EXPECT_EQ(total.differingBytes, 8 * KiB);

    AuditCounts many;
    for (std::int64_t i = 0; i < 150; ++i) many.differing.push_back({1 * MiB + i * 8 * KiB, 4 * KiB});
    addAuditCounts(total, many);
    ASSERT_EQ(total.differing.size(), auditRangesKept);
    EXPECT_EQ(total.differing.back().offset, 1 * MiB + 98 * 8 * KiB);
    AuditCounts lengthening;  // still joins the last range kept, no more
    lengthening.differing = {{total.differing.back().end(), 4 * KiB}, {100 * MiB, 4 * KiB}};
    addAuditCounts(total, lengthening);
    EXPECT_EQ(total.differing.size(), auditRangesKept);
    EXPECT_EQ(total.differing.back().bytes, 8 * KiB);
}

TEST(AuditCounts, BlocksTakenMeanwhileAreNoLongerDiffering) {
    AuditCounts counts;
    counts.differingBytes = 24 * KiB;
    counts.differing = {{0, 16 * KiB}, {32 * KiB, 8 * KiB}};
    setAsideBecameUsed(counts, {{4 * KiB, 4 * KiB}, {12 * KiB, 32 * KiB}});
    EXPECT_EQ(counts.differing, (std::vector<AuditRange>{{4 * KiB, 4 * KiB},
                                                         {12 * KiB, 4 * KiB},
                                                         {32 * KiB, 8 * KiB}}));
    EXPECT_EQ(counts.differingBytes, 16 * KiB);
    EXPECT_EQ(counts.becameUsedBytes, 8 * KiB);
}

// The phase in a run: the last of the table; alone, the only one. On a volume that keeps
// no map of its free blocks (a memory file system; any volume on Windows) it says why and
// the run ends as it would have without it.
TEST(AuditPhase, IsTheLastPhaseAndWhereItCannotBeMadeTheRunGoesOn) {
    RunPlan alone;
    alone.extent = RunExtent::NoFiles;
    alone.audit = true;
    EXPECT_EQ(phasesOf(alone), std::vector<RunPhase>{RunPhase::Audit});
    RunPlan wipe;
    wipe.extent = RunExtent::FreeSpace;
    wipe.sweepMetadata = wipe.releaseHeldBack = wipe.removeAtEnd = wipe.trimAtEnd = wipe.audit = true;
    EXPECT_EQ(phasesOf(wipe).back(), RunPhase::Audit);
    wipe.audit = false;
    EXPECT_NE(phasesOf(wipe).back(), RunPhase::Audit);

    const char* named = std::getenv("VELLUMITE_MEMORY_FOLDER");
    const std::filesystem::path memory = named ? std::filesystem::path(named) : std::filesystem::path("/dev/shm");
    if (!std::filesystem::is_directory(memory)) GTEST_SKIP() << "no memory file system at " << memory;
    enginetest::TemporaryDirectory directory(memory);
    ASSERT_TRUE(directory.valid());

    alone.directory = enginetest::asOutputDirectory(directory.path());
    enginetest::RecordingObserver aloneObserver;
    const RunOutcome aloneOutcome = runFill(alone, aloneObserver);
    EXPECT_EQ(aloneOutcome.end, RunEnd::Completed);
    EXPECT_EQ(aloneObserver.phases, std::vector<RunPhase>{RunPhase::Audit});
    EXPECT_FALSE(aloneOutcome.audit.done);
    EXPECT_FALSE(aloneOutcome.audit.error.empty());
    EXPECT_EQ(aloneOutcome.filesClosed, 0);

    RunPlan run = enginetest::strictPlan(directory.path(), 1, 2, FillType::AllZero);
    run.removeAtEnd = run.audit = true;
    enginetest::RecordingObserver runObserver;
    const RunOutcome runOutcome = runFill(run, runObserver);
    EXPECT_EQ(runOutcome.end, RunEnd::Completed);
    EXPECT_EQ(runObserver.phases, (std::vector<RunPhase>{RunPhase::Data, RunPhase::Remove, RunPhase::Audit}));
    EXPECT_EQ(runOutcome.filesClosed, 2);
    EXPECT_EQ(runOutcome.remove.filesRemoved, 2);
    EXPECT_FALSE(runOutcome.audit.error.empty());
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

}  // namespace
