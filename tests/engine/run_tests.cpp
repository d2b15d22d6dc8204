// A run under the command line's rules: what its observer is told, the fill of a
// volume's free space, reading back, and removing the run's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/run.h"
#include "engine/random_bytes.h"
#include "engine/timestamp.h"
#include "platform/files.h"
#include "tests/engine/engine_test_support.h"

namespace {

// What the read-back seam below does to the next file it is given.
std::function<void(const std::filesystem::path&)> alterBeforeReadBack;

}  // namespace

// This program's version of the read-back seam: a test can change a file between its
// close and its reading back, as a medium that did not keep it would.
void platform::beforeReadBack(const std::wstring& path) {
    if (alterBeforeReadBack) {
        alterBeforeReadBack(std::filesystem::path(path));
        alterBeforeReadBack = nullptr;
    }
}

namespace {

using namespace enginetest;

std::vector<ReadBackResult> readBacksOf(const RecordingObserver& observer) {
    std::vector<ReadBackResult> results;
    for (const ClosedFile& file : observer.closed) results.push_back(file.readBack);
    return results;
}

class RunTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(directory.valid()); }
    void TearDown() override { alterBeforeReadBack = nullptr; }

    RunOutcome run() {
        const int endsBefore = observer.ends;
        const RunOutcome outcome = runFill(plan, observer, readFreeSpace);
        EXPECT_EQ(observer.ends, endsBefore + 1);
        return outcome;
    }

    // The free space of a FreeSpace run whose plan names it.
    void fillFreeSpace(std::int64_t reserve, FreeSpaceReader reader) {
        plan.extent = RunExtent::FreeSpace;
        plan.reserveBytes = reserve;
        readFreeSpace = std::move(reader);
    }

    TemporaryDirectory directory;
    RunPlan plan;
    RecordingObserver observer;
    FreeSpaceReader readFreeSpace;
};

TEST_F(RunTest, TheObserverSeesEveryBlockAndEveryClosedFile) {
    plan = strictPlan(directory.path(), 2, 2, FillType::AllZero);
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.filesClosed, 2);
    EXPECT_EQ(outcome.writtenBytes, 4 * mib);
    const decltype(observer.blocks) blocks{
        {0, 1, mib, mib}, {0, 2, 2 * mib, 2 * mib}, {1, 1, mib, 3 * mib}, {1, 2, 2 * mib, 4 * mib}};
    EXPECT_EQ(observer.blocks, blocks);
    EXPECT_EQ(observer.phases, std::vector<RunPhase>{RunPhase::Data});
    const auto names = namesIn(directory.path());
    ASSERT_EQ(observer.closed.size(), 2u);
    ASSERT_EQ(names.size(), 2u);
    for (std::size_t at = 0; at < 2; ++at) {
        const ClosedFile& closed = observer.closed[at];
        EXPECT_EQ(closed.index, static_cast<std::int64_t>(at));
        EXPECT_EQ(closed.path, asOutputDirectory(directory.path()) +
                                   std::wstring(names[at].begin(), names[at].end()));
        EXPECT_EQ(closed.bytes, 2 * mib);
    }
}

TEST_F(RunTest, AFileThatCannotBeCreatedEndsTheRunAtOnceWithItsReason) {
    // The window counts the blocks of such a file on; the command line stops there. A
    // directory gone is no full volume: the file system failed the run.
    plan = strictPlan(directory.path() / "missing", 3, 4, FillType::AllOne);
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Failed);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->operation, RunOperation::Create);
    EXPECT_EQ(platform::failureKindOf(outcome.failure->error), platform::FailureKind::MediumFailed);
    EXPECT_EQ(fs::path(outcome.failure->path).parent_path(), directory.path() / "missing");
    EXPECT_EQ(outcome.filesClosed, 0);
    EXPECT_EQ(outcome.writtenBytes, 0);
    EXPECT_TRUE(observer.blocks.empty());
    EXPECT_TRUE(namesIn(directory.path()).empty());
}

TEST_F(RunTest, AStopIsSeenBeforeAFileEvenWithoutBlocks) {
    // Files of 0 MiB have no block report; the window creates them all, the command
    // line stops before the next one.
    plan = strictPlan(directory.path(), 0, 1000, FillType::AllZero);
    observer.requestStop();
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_TRUE(namesIn(directory.path()).empty());
    EXPECT_EQ(observer.stop.load(), false);
}

// ---- Filling the free space ----

TEST(VolumeFillPlan, TheFreeSpaceAboveTheReserveInFilesTheLastOneShorter) {
    struct Case {
        std::int64_t freeBytes, reserveBytes, sizeMiB, files, bytes;
    };
    const Case cases[] = {
        {10 * mib + 5000, 0, 4, 3, 10 * mib + 5000},  // without a reserve every byte
        {10 * mib + 5000, mib, 4, 3, 9 * mib},        // with one whole blocks
        {8 * mib, 0, 4, 2, 8 * mib},                  // the last file whole
        {9 * mib, 3 * mib, 1024, 1, 6 * mib},
        {5 * mib + 100, 5 * mib, 1, 0, 0},  // less than a block above the reserve
        {5 * mib, 5 * mib, 1, 0, 0},        // at the reserve
        {3 * mib, 5 * mib, 1, 0, 0},        // below it
        {0, 0, 1024, 0, 0},
    };
    for (const Case& c : cases) {
        const VolumeFillPlan plan = planVolumeFill(c.freeBytes, c.reserveBytes, c.sizeMiB);
        EXPECT_EQ(std::make_pair(plan.files, plan.bytes), std::make_pair(c.files, c.bytes))
            << c.freeBytes << " free, reserve " << c.reserveBytes << ", " << c.sizeMiB << " MiB";
    }
}

std::int64_t bytesIn(const fs::path& directory) {
    std::int64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        bytes += static_cast<std::int64_t>(entry.file_size());
    }
    return bytes;
}

// A volume of `capacity` bytes made of a real directory: its free space is what the
// files in it leave. It refuses nothing, so it tests the runs that keep a reserve and
// stop by reading the free space.
FreeSpaceReader volumeOf(const fs::path& directory, std::int64_t capacity, int* reads) {
    return [directory, capacity, reads]() -> std::optional<platform::VolumeSpace> {
        ++*reads;
        return platform::VolumeSpace{capacity - bytesIn(directory), 4096};
    };
}

TEST_F(RunTest, AReserveIsKeptWhateverAnotherProgramWritesMeanwhile) {
    // 100 MiB, a reserve of 2.5 MiB; another program writes 30 MiB early (long before
    // a reading is due) and 1.5 MiB near the end.
    const std::int64_t capacity = 100 * mib, reserve = 5 * mib / 2;
    const fs::path other = directory.path() / "other program";
    int reads = 0;
    plan = strictPlan(directory.path(), 8, 0, FillType::AllZero);
    fillFreeSpace(reserve, volumeOf(directory.path(), capacity, &reads));
    observer.afterBlock = [&](std::int64_t blocks) {
        if (blocks == 3) writeBytes(other, std::vector<unsigned char>(30 * mib, 1));
        if (blocks == 60) {
            std::ofstream(other, std::ios::binary | std::ios::app)
                << std::string(3 * mib / 2, '\2');
        }
    };
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    const std::int64_t freeAtEnd = capacity - bytesIn(directory.path());
    EXPECT_GE(freeAtEnd, reserve);
    EXPECT_LT(freeAtEnd, reserve + mib);
    // Files of 8 MiB, the last one shorter, whole blocks only.
    ASSERT_FALSE(observer.closed.empty());
    for (std::size_t at = 0; at < observer.closed.size(); ++at) {
        const std::int64_t bytes = observer.closed[at].bytes;
        EXPECT_EQ(bytes % mib, 0);
        if (at + 1 < observer.closed.size()) {
            EXPECT_EQ(bytes, 8 * mib);
        }
    }
    EXPECT_EQ(outcome.writtenBytes + 30 * mib + 3 * mib / 2, capacity - freeAtEnd);
    EXPECT_EQ(outcome.freeSpaceReads, reads);
}

TEST_F(RunTest, AVolumeAtOrBelowItsReserveGetsNothing) {
    for (const std::int64_t reserve : {std::int64_t{6 * mib}, std::int64_t{9 * mib}}) {
        int reads = 0;
        plan = strictPlan(directory.path(), 1, 0, FillType::AllZero);
        fillFreeSpace(reserve, volumeOf(directory.path(), 6 * mib + 4096, &reads));
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.end, RunEnd::Completed);
        EXPECT_EQ(outcome.filesClosed, 0);
        EXPECT_TRUE(namesIn(directory.path()).empty());
    }
}

TEST_F(RunTest, FreeSpaceThatNeverShrinksEndsTheRunShort) {
    // As on a file system that compresses the fill away: the volume never fills.
    for (const std::int64_t reserve : {std::int64_t{0}, std::int64_t{mib}}) {
        TemporaryDirectory volume;
        plan = strictPlan(volume.path(), 2, 0, FillType::AllZero);
        fillFreeSpace(reserve, [] { return platform::VolumeSpace{8 * mib, 4096}; });
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.end, RunEnd::SpaceNotShrinking);
        EXPECT_EQ(outcome.writtenBytes, 2 * 8 * mib + 2 * mib);
    }
}

// Without a reserve the fill goes down to a working reserve first, then on to the full
// volume: the volume is full from the block that went below it until the run's end.
TEST_F(RunTest, TheVolumeIsFullOnlyFromTheBlockBelowTheWorkingReserve) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        std::int64_t reserve, working;
        RunEnd end;
        bool full;
    };
    const Case cases[] = {
        {"a working reserve", 0, 3 * mib, RunEnd::Stopped, true},
        {"a reserve of the run's own", 3 * mib, 3 * mib, RunEnd::Completed, false},
        {"no working reserve", 0, 0, RunEnd::Stopped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory volume;
        int reads = 0;
        plan = strictPlan(volume.path(), 4, 0, FillType::AllZero);
        plan.workingReserveBytes = c.working;
        fillFreeSpace(c.reserve, volumeOf(volume.path(), 20 * mib, &reads));
        std::vector<Clock::time_point> reported;
        observer.blocks.clear();
        observer.afterBlock = [&](std::int64_t blocks) {
            reported.push_back(Clock::now());
            if (blocks == 19) observer.requestStop();
        };
        const RunOutcome outcome = run();
        const Clock::time_point after = Clock::now();
        EXPECT_EQ(outcome.end, c.end);
        ASSERT_EQ(outcome.data.fullSince.has_value(), c.full);
        ASSERT_EQ(outcome.fullUntil.has_value(), c.full);
        if (!c.full) continue;
        // Block 17 left 3 MiB free; block 18 was the first below.
        ASSERT_GE(reported.size(), 18u);
        EXPECT_GT(*outcome.data.fullSince, reported[16]);
        EXPECT_LT(*outcome.data.fullSince, reported[17]);
        EXPECT_GE(*outcome.fullUntil, reported.back());
        EXPECT_LE(*outcome.fullUntil, after);
    }
}

// ---- Reading back ----

TEST_F(RunTest, EachPatternReadsBackAsWritten) {
    for (const FillType type : {FillType::AllZero, FillType::AllOne, FillType::Random}) {
        TemporaryDirectory target;
        plan = strictPlan(target.path(), 9, 2, type);
        plan.verify = true;
        observer.closed.clear();
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.end, RunEnd::Completed);
        EXPECT_EQ(outcome.filesSame, 2);
        EXPECT_EQ(outcome.filesDiffering, 0);
        ASSERT_EQ(readBacksOf(observer).size(), 2u);
        for (const ReadBackResult& result : readBacksOf(observer)) {
            EXPECT_EQ(result.verdict, ReadBackVerdict::Same);
        }
        if (type == FillType::Random) {
            // A stream per file, and new ones on every run.
            const auto first = readBytes(observer.closed[0].path);
            const auto second = readBytes(observer.closed[1].path);
            EXPECT_NE(first, second);
            run();
            EXPECT_NE(readBytes(observer.closed[2].path), first);
        }
    }
}

TEST_F(RunTest, WhatTheMediumDidNotKeepIsFoundAndTheRunGoesOn) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> alter;
        std::int64_t differenceOffset;
    };
    const std::int64_t at = 2 * mib + 12345;  // in the second piece that is read
    const Case cases[] = {
        {"a changed byte",
         [at](const fs::path& file) {
             auto bytes = readBytes(file);
             bytes[static_cast<std::size_t>(at)] ^= 0x01;
             writeBytes(file, bytes);
         },
         at},
        {"a shorter file", [at](const fs::path& file) { fs::resize_file(file, at); }, at},
    };
    for (const Case& c : cases) {
        for (const FillType type : {FillType::AllOne, FillType::Random}) {
            SCOPED_TRACE(std::string(c.what) + (type == FillType::Random ? ", random" : ", one"));
            TemporaryDirectory target;
            plan = strictPlan(target.path(), 5, 2, type);
            plan.verify = true;
            observer.closed.clear();
            alterBeforeReadBack = c.alter;
            const RunOutcome outcome = run();
            EXPECT_EQ(outcome.end, RunEnd::Completed);
            EXPECT_EQ(outcome.filesClosed, 2);
            EXPECT_EQ(outcome.filesDiffering, 1);
            EXPECT_EQ(outcome.filesSame, 1);
            ASSERT_EQ(readBacksOf(observer).size(), 2u);
            EXPECT_EQ(readBacksOf(observer)[0].verdict, ReadBackVerdict::Differs);
            EXPECT_EQ(readBacksOf(observer)[0].differenceOffset, c.differenceOffset);
            EXPECT_EQ(readBacksOf(observer)[1].verdict, ReadBackVerdict::Same);
        }
    }
}

TEST_F(RunTest, AFileThatCannotBeReadBackIsAFailureOfTheMedium) {
    // A file that the system refuses to read is no difference in its bytes: the run
    // ends there, failed, with the reason.
    plan = strictPlan(directory.path(), 2, 3, FillType::AllOne);
    plan.verify = true;
    alterBeforeReadBack = [](const fs::path& file) { fs::remove(file); };
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Failed);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->operation, RunOperation::ReadBack);
    EXPECT_NE(outcome.failure->error.code, 0);
    ASSERT_EQ(observer.closed.size(), 1u);
    EXPECT_EQ(outcome.failure->path, observer.closed[0].path);
    EXPECT_EQ(observer.closed[0].readBack.verdict, ReadBackVerdict::ReadFailed);
    EXPECT_EQ(outcome.filesDiffering, 0);
}

TEST_F(RunTest, AStopWhileReadingBackEndsTheRunThere) {
    plan = strictPlan(directory.path(), 12, 3, FillType::Random);
    plan.verify = true;
    observer.whileReadingBack = [this] { observer.requestStop(); };
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(outcome.filesClosed, 1);
    ASSERT_EQ(readBacksOf(observer).size(), 1u);
    EXPECT_EQ(readBacksOf(observer)[0].verdict, ReadBackVerdict::Stopped);
    EXPECT_EQ(observer.stop.load(), false);
    EXPECT_EQ(namesIn(directory.path()).size(), 1u);
}

// ---- Removing the run's files ----

TEST_F(RunTest, RemovalTakesThisRunsFilesOnlyAfterACompletedOrStoppedRun) {
    // Beside the run: a file of another name, an older fill file, and fill files of
    // this very second and the next, whose names the run must not take over.
    const std::int32_t now = localTimestamp();
    const std::vector<std::string> others = {
        "notes.txt", "zero0.1000000000", "zero0." + std::to_string(now),
        "zero0." + std::to_string(now + 1)};
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "completed");
        for (const auto& name : others) writeBytes(directory.path() / name, {7, 7, 7});
        plan = strictPlan(directory.path(), 2, 3, FillType::AllOne);
        plan.removeAtEnd = true;
        observer.closed.clear();
        observer.blocks.clear();
        observer.afterBlock = [this, stop](std::int64_t blocks) {
            if (stop && blocks == 3) observer.requestStop();
        };
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.end, stop ? RunEnd::Stopped : RunEnd::Completed);
        EXPECT_EQ(outcome.remove.filesRemoved, stop ? 2 : 3);
        EXPECT_EQ(outcome.remove.removedBytes, outcome.writtenBytes);
        EXPECT_TRUE(outcome.notRemoved().empty());
        std::vector<std::string> expected = others;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(directory.path()), expected);
        for (const auto& name : others) {
            EXPECT_EQ(readBytes(directory.path() / name), (std::vector<unsigned char>{7, 7, 7}));
        }
        for (const auto& closed : observer.closed) {
            EXPECT_EQ(closed.bytes, 2 * mib) << "a file taken over from before the run";
        }
    }
}

// A stop request is never let go while the run goes on: one that comes after the last
// block's report (the last file's close), or during the removal, which goes on to its
// end as the cleanup, still ends the run as a stop; the trim after it does not trim.
TEST_F(RunTest, AStopThatComesTooLateToCutAWriteStillEndsTheRunAsAStop) {
    struct Case {
        const char* when;
        std::int64_t afterBlocks;  // 0: when the removal begins
    };
    for (const Case c : {Case{"after the last block", 4}, Case{"in the removal", 0}}) {
        SCOPED_TRACE(c.when);
        plan = strictPlan(directory.path(), 2, 2, FillType::AllOne);
        plan.removeAtEnd = true;
        plan.trimAtEnd = true;
        observer.phases.clear();
        observer.afterBlock = [this, c](std::int64_t blocks) {
            if (blocks == c.afterBlocks) observer.requestStop();
        };
        observer.onPhase = [this, c](RunPhase phase) {
            if (phase == RunPhase::Remove && c.afterBlocks == 0) observer.requestStop();
        };
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.end, RunEnd::Stopped);
        EXPECT_EQ(outcome.filesClosed, 2);
        EXPECT_EQ(outcome.remove.filesRemoved, 2);
        EXPECT_EQ(observer.phases,
                  (std::vector<RunPhase>{RunPhase::Data, RunPhase::Remove, RunPhase::Trim}));
        EXPECT_FALSE(outcome.trim.trimmed);
        EXPECT_EQ(outcome.trim.error, "the run was stopped");
        EXPECT_TRUE(namesIn(directory.path()).empty());
        EXPECT_FALSE(observer.stop.load()) << "the request outlived the run";
    }
}

// Unnamed files hold their data, are read back from the medium and go at the remove
// phase; on Linux they never have a name in the directory at all.
TEST_F(RunTest, UnnamedFilesAreReadBackAndGoAtTheRemovalLeavingNothing) {
    if (!platform::unnamedFilesWork(plan.directory = asOutputDirectory(directory.path()))) {
        GTEST_SKIP() << "the file system of the temporary directory takes no unnamed files";
    }
    const bool namedWhileOpen = platform::pathSeparator() != L'/';
    plan = strictPlan(directory.path(), 3, 3, FillType::Random);
    plan.removeAtEnd = true;
    plan.unnamedFiles = true;
    plan.verify = true;
    std::vector<std::string> namesDuringTheRun;
    observer.afterBlock = [&](std::int64_t blocks) {
        if (blocks == 7) namesDuringTheRun = namesIn(directory.path());
    };
    const std::int64_t at = mib + 4321;
    if (!namedWhileOpen) {
        // Reached through the descriptor's entry, as the reading back reaches it.
        alterBeforeReadBack = [at](const fs::path& file) {
            auto bytes = readBytes(file);
            ASSERT_GT(bytes.size(), static_cast<std::size_t>(at));
            bytes[static_cast<std::size_t>(at)] ^= 0x10;
            std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
            stream.write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::streamsize>(bytes.size()));
        };
    }
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.filesClosed, 3);
    EXPECT_EQ(outcome.remove.filesRemoved, 3);
    EXPECT_EQ(outcome.remove.removedBytes, 9 * mib);
    EXPECT_TRUE(outcome.notRemoved().empty());
    EXPECT_TRUE(namesIn(directory.path()).empty());
    if (!namedWhileOpen) {
        EXPECT_TRUE(namesDuringTheRun.empty());
        EXPECT_EQ(outcome.filesDiffering, 1);
    }
    ASSERT_EQ(observer.closed.size(), 3u);
    for (const ClosedFile& file : observer.closed) {
        EXPECT_TRUE(file.unnamed);
        EXPECT_EQ(file.path, plan.directory) << "an unnamed file is told by its directory";
        EXPECT_EQ(file.bytes, 3 * mib);
    }
    const std::vector<ReadBackVerdict> expected =
        namedWhileOpen ? std::vector{ReadBackVerdict::Same, ReadBackVerdict::Same, ReadBackVerdict::Same}
                       : std::vector{ReadBackVerdict::Differs, ReadBackVerdict::Same, ReadBackVerdict::Same};
    std::vector<ReadBackVerdict> verdicts;
    for (const ReadBackResult& result : readBacksOf(observer)) verdicts.push_back(result.verdict);
    EXPECT_EQ(verdicts, expected);
    if (!namedWhileOpen) {
        EXPECT_EQ(readBacksOf(observer)[0].differenceOffset, at);
    }
}

// Each kept file holds a handle: past the bound the run names its files, and removes
// both kinds alike.
TEST_F(RunTest, FilesPastTheBoundOfUnnamedOnesAreNamedAndRemovedAlike) {
    if (!platform::unnamedFilesWork(asOutputDirectory(directory.path()))) {
        GTEST_SKIP() << "the file system of the temporary directory takes no unnamed files";
    }
    plan = strictPlan(directory.path(), 1, 4, FillType::AllOne);
    plan.removeAtEnd = true;
    plan.unnamedFiles = true;
    plan.unnamedFilesAtMost = 2;
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.remove.filesRemoved, 4);
    EXPECT_EQ(outcome.remove.removedBytes, 4 * mib);
    EXPECT_TRUE(namesIn(directory.path()).empty());
    ASSERT_EQ(observer.closed.size(), 4u);
    std::vector<bool> unnamed;
    for (const ClosedFile& file : observer.closed) unnamed.push_back(file.unnamed);
    EXPECT_EQ(unnamed, (std::vector<bool>{true, true, false, false}));
    EXPECT_NE(observer.closed[2].path, plan.directory);
}

// ---- Trimming the free space, and the pace of the writes ----

TEST_F(RunTest, TheTrimComesLastAndOnlyWhenEveryFileWent) {
    // Whether this directory's volume can trim depends on the machine; the run tells
    // either way. With a file of the run left, or after a stop, it does not ask.
    struct Case {
        const char* what;
        bool stop, takeAFile;
        const char* reason;  // empty: the volume's own answer
    };
    const Case cases[] = {
        {"every file removed", false, false, ""},
        {"a file left", false, true, "files of the run are left"},
        {"a stopped run", true, false, "the run was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory target;
        plan = strictPlan(target.path(), 1, 3, FillType::AllZero);
        plan.removeAtEnd = true;
        plan.trimAtEnd = true;
        observer.phases.clear();
        observer.blocks.clear();
        observer.closed.clear();
        observer.afterBlock = [this, &c](std::int64_t blocks) {
            if (c.stop && blocks == 2) observer.requestStop();
        };
        // A file gone before the removal cannot be removed by the run, as one that
        // another program holds open on Windows.
        if (c.takeAFile) {
            observer.afterBlock = [this](std::int64_t blocks) {
                if (blocks == 2) fs::remove(fs::path(observer.closed.at(0).path));
            };
        }
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.notRemoved().size(), c.takeAFile ? 1u : 0u);
        EXPECT_EQ(observer.phases,
                  (std::vector<RunPhase>{RunPhase::Data, RunPhase::Remove, RunPhase::Trim}));
        if (*c.reason == '\0') {
            EXPECT_EQ(outcome.end, RunEnd::Completed);
            EXPECT_EQ(outcome.trim.trimmed, outcome.trim.error.empty()) << outcome.trim.error;
        } else {
            EXPECT_FALSE(outcome.trim.trimmed);
            EXPECT_NE(outcome.trim.error.find(c.reason), std::string::npos) << outcome.trim.error;
        }
    }
}

TEST_F(RunTest, AStopEndsAPacedRunWithoutWaitingForThePace) {
    // At a byte a second the second block would be due in twelve days.
    plan = strictPlan(directory.path(), 4, 1, FillType::AllZero);
    plan.rateBytesPerSecond = 1;
    observer.afterBlock = [this](std::int64_t blocks) {
        if (blocks == 1) observer.requestStop();
    };
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(observer.blocks.size(), 1u);
}

}  // namespace
