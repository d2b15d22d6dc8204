// A full wipe (--all without a reserve) on a real ext4, mounted by the test as root:
// the metadata sweep takes every free inode, the top-up fills what is left, the held-back
// space is written and given back, and however the run ends nothing of it stays on the
// volume; on XFS, a stop while the sweep's records go round the log. Where a mount is
// refused the test says why and skips (in CI it fails).
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/run.h"
#include "platform/entry_lock.h"
#include "platform/volume_accounting.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/loop_volume.h"

namespace {

using namespace enginetest;
using namespace loopvolume;

struct Counts {
    std::int64_t freeInodes = 0;
    std::int64_t availableBytes = 0;
};

Counts countsOf(const fs::path& path) {
    struct statvfs status{};
    if (::statvfs(path.c_str(), &status) != 0) return {-1, -1};
    return {static_cast<std::int64_t>(status.f_ffree),
            static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize)};
}

std::string readSetting(const std::string& path) {
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value;
}

std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class FullWipe : public testing::Test {
protected:
    void SetUp() override {
        // A journal, as ext4 is made by default; 48 MiB gives some 12,000 inodes.
        if (const std::string why = volume.make("72m", "48m", "errors=remount-ro", {}); !why.empty()) {
            SKIP_OR_FAIL(why);
        }
        root = volume.mountPoint();
        reservedClusters = "/sys/fs/ext4/" + volume.loop().name() + "/reserved_clusters";
        before = entriesOf(root);
        plan = strictPlan(root, 16, 0);
        plan.extent = RunExtent::FreeSpace;
        plan.sweepMetadata = true;
        plan.releaseHeldBack = true;
        plan.removeAtEnd = true;
        plan.uncompressedFiles = true;
    }

    RunOutcome run() { return runFill(plan, observer, nullptr); }

    // Files made and deleted: their inodes are free, and were once in use.
    void plantDeletedFiles(int count) {
        const fs::path planted = root / "planted";
        fs::create_directory(planted);
        for (int file = 0; file < count; ++file) writeBytes(planted / std::to_string(file), {1, 2, 3});
        fs::remove_all(planted);
        ::sync();
    }

    // The volume's free inodes that were once in use, as its records tell.
    std::int64_t onceUsedFreeInodes() const {
        const std::optional<platform::OnceUsedInodes> inodes = platform::onceUsedInodes(root.wstring());
        if (!inodes) return -1;
        std::int64_t sum = 0;
        for (const std::int64_t files : inodes->filesPerFlexGroup) sum += files;
        return sum;
    }

    Ext4Volume volume;
    fs::path root;
    std::string reservedClusters;
    std::vector<std::string> before;
    RunPlan plan;
    RecordingObserver observer;
};

TEST_F(FullWipe, TakesEveryOnceUsedInodeAndTheHeldBackSpaceAndLeavesNothingBehind) {
    plantDeletedFiles(3000);
    const Counts start = countsOf(root);
    ASSERT_GE(onceUsedFreeInodes(), 3000);
    const std::string setting = readSetting(reservedClusters);
    ASSERT_NE(setting, "0");
    std::optional<Counts> beforeRemoval;
    // As the sweep last tells its files, all of them made and none removed yet.
    std::int64_t onceUsedAfterSweep = -1;
    observer.whileSweeping = [&](std::int64_t) { onceUsedAfterSweep = onceUsedFreeInodes(); };
    observer.onPhase = [&](RunPhase phase) {
        if (phase == RunPhase::Remove) beforeRemoval = countsOf(root);
    };
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(observer.phases, (std::vector<RunPhase>{RunPhase::Data, RunPhase::Metadata, RunPhase::HeldBack,
                                                      RunPhase::Journal, RunPhase::Remove,
                                                      RunPhase::Journal}));
    // The sweep's files took every free inode that was once in use, and few others.
    EXPECT_GE(outcome.metadata.files, 3000 - 32);
    EXPECT_LE(outcome.metadata.files, start.freeInodes);
    EXPECT_EQ(onceUsedAfterSweep, 0);
    EXPECT_EQ(outcome.metadata.unreachedInodes, 0);
    EXPECT_EQ(outcome.metadata.limit, MetadataLimit::None);
    ASSERT_FALSE(observer.swept.empty());
    EXPECT_TRUE(std::is_sorted(observer.swept.begin(), observer.swept.end()));
    EXPECT_EQ(observer.swept.back(), outcome.metadata.files);
    // Full when the removal began: the top-up took the sweep's room.
    ASSERT_TRUE(beforeRemoval);
    EXPECT_LT(beforeRemoval->availableBytes, 4096 * 2);
    // As root the held-back clusters were written, and given back.
    EXPECT_GT(outcome.heldBack.bytes, 0);
    EXPECT_EQ(outcome.heldBack.error, "");
    EXPECT_EQ(readSetting(reservedClusters), setting);
    ASSERT_TRUE(outcome.heldBack.unreached);
    for (const platform::UnreachedSpace& space : *outcome.heldBack.unreached) {
        EXPECT_FALSE(space.releasable) << space.reason;
    }
    EXPECT_TRUE(outcome.notRemoved().empty());
    EXPECT_EQ(entriesOf(root), before);
    EXPECT_EQ(countsOf(root).freeInodes, start.freeInodes);
}

// However the run ends in the sweep, its files and the fill files go, and the volume's
// setting is as it was.
TEST_F(FullWipe, AStopOrALimitInTheSweepLeavesNothingAndALimitIsTold) {
    struct Case {
        const char* what;
        std::int64_t filesAtMost;
        bool stop;
        RunEnd end;
        MetadataLimit limit;
    };
    const Case cases[] = {
        {"a stop", 4000000, true, RunEnd::Stopped, MetadataLimit::None},
        {"the file limit", 300, false, RunEnd::Completed, MetadataLimit::Files},
    };
    const std::string setting = readSetting(reservedClusters);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan.metadataFilesAtMost = c.filesAtMost;
        RecordingObserver recording;
        recording.whileSweeping = [&](std::int64_t files) {
            if (c.stop && files >= 512) recording.requestStop();
        };
        const RunOutcome outcome = runFill(plan, recording, nullptr);
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.metadata.limit, c.limit);
        if (c.stop) {
            EXPECT_GE(outcome.metadata.files, 512);
            EXPECT_LT(outcome.metadata.files, 512 + 128);
            EXPECT_FALSE(outcome.heldBack.unreached) << "read only once the volume is full";
        } else {
            EXPECT_EQ(outcome.metadata.files, c.filesAtMost);
            EXPECT_TRUE(outcome.heldBack.unreached);
        }
        EXPECT_TRUE(outcome.notRemoved().empty());
        EXPECT_EQ(entriesOf(root), before);
        EXPECT_EQ(readSetting(reservedClusters), setting);
    }
}

// Asks for a stop the first time the run looks for one after the sweep: while the
// held-back space is written, the volume's setting released.
class StopWhileHeldBack : public RecordingObserver {
public:
    explicit StopWhileHeldBack(std::string setting) : setting_(std::move(setting)) {}
    bool stopRequested() override {
        const bool swept = std::find(phases.begin(), phases.end(), RunPhase::Metadata) != phases.end();
        if (swept && !settingThen) {
            settingThen = readSetting(setting_);
            requestStop();
        }
        return RecordingObserver::stopRequested();
    }
    std::optional<std::string> settingThen;

private:
    std::string setting_;
};

TEST_F(FullWipe, AStopWhileTheHeldBackSpaceIsWrittenPutsTheSettingBackAtOnce) {
    const std::string setting = readSetting(reservedClusters);
    StopWhileHeldBack stopping(reservedClusters);
    const RunOutcome outcome = runFill(plan, stopping, nullptr);
    ASSERT_TRUE(stopping.settingThen) << "the held-back space was never written";
    EXPECT_EQ(*stopping.settingThen, "0");
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(readSetting(reservedClusters), setting);
    EXPECT_TRUE(outcome.notRemoved().empty());
    EXPECT_EQ(entriesOf(root), before);
}

TEST_F(FullWipe, AVolumeThatFailsInTheSweepEndsTheRunWithTheReasonAndTheFile) {
    plantDeletedFiles(3000);
    observer.whileSweeping = [&](std::int64_t files) {
        if (files != 256) return;
        // As when the kernel finds an error on the device (errors=remount-ro).
        std::ofstream trigger("/sys/fs/ext4/" + volume.loop().name() + "/trigger_fs_error");
        trigger << "a test's error\n";
    };
    const RunOutcome outcome = run();
    ASSERT_EQ(outcome.end, RunEnd::Failed);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->operation, RunOperation::Create);
    EXPECT_EQ(outcome.failure->error.code, EROFS);
    // The sweep's file, or where it has no name its directory, on the volume.
    EXPECT_EQ(outcome.failure->path.rfind(root.wstring(), 0), 0u) << fs::path(outcome.failure->path);
    // A read-only volume keeps what is on it, and says so.
    EXPECT_FALSE(outcome.notRemoved().empty());
}

// A run's folder is told from a killed run's by its lock, never by the process its name
// carries (another process identifier namespace may hold that number, or none).
TEST_F(FullWipe, WhatAKilledRunLeftIsRemovedAndALiveOnesFolderIsNot) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // Named for a process that runs, but nobody holds its lock: a killed run's.
    const fs::path left = root / ("vellumite-sweep." + std::to_string(::getppid()));
    // Named for a process that has ended, but its lock is held: a live run's.
    const fs::path live = root / ("vellumite-sweep." + std::to_string(ended) + "-1");
    for (const fs::path& folder : {left, live}) {
        fs::create_directories(folder / "d0");
        writeBytes(folder / "d0" / "0.xxxx", {});
        writeBytes(folder / "held-back", std::vector<unsigned char>(4096, 1));
    }
    platform::EntryLock liveRun;
    ASSERT_TRUE(liveRun.take(live.wstring()));
    plan.metadataFilesAtMost = 64;
    std::vector<Leftover> told;
    observer.onLeftover = [&told](const Leftover& leftover) { told.push_back(leftover); };
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_FALSE(fs::exists(left));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(fs::path(told[0].path), left);
    EXPECT_FALSE(told[0].error);
    EXPECT_TRUE(fs::exists(live / "d0" / "0.xxxx"));
    liveRun.release();
    fs::remove_all(live);
    EXPECT_EQ(entriesOf(root), before);
}

// Entries of a run's names in a form the run never gives them are not its own: a link
// named as a folder leads nowhere, a folder named as a held-back file is kept.
TEST_F(FullWipe, EntriesOfARunsNamesInAnotherFormAreLeftAlone) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    TemporaryDirectory elsewhere;
    ASSERT_TRUE(elsewhere.valid());
    writeBytes(elsewhere.path() / "keep", std::vector<unsigned char>(10, 7));
    const fs::path link = root / ("vellumite-sweep." + std::to_string(ended));
    const fs::path folder = root / ("vellumite-held-back." + std::to_string(ended));
    fs::create_directory_symlink(elsewhere.path(), link);
    fs::create_directories(folder / "inside");
    plan.metadataFilesAtMost = 64;
    EXPECT_EQ(run().end, RunEnd::Completed);
    EXPECT_TRUE(fs::exists(elsewhere.path() / "keep"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(folder / "inside"));
}

// Counts the block reports a run makes once `counting` is set.
class CountingBlocks : public RecordingObserver {
public:
    BlockVerdict blockWritten(const WrittenBlock& block) override {
        if (counting) ++reportsAfter;
        return RecordingObserver::blockWritten(block);
    }
    bool counting = false;
    int reportsAfter = 0;
};

// The sweep ended by its file limit, so that its records then go round XFS's log
// (MetadataSweep::cycleJournal); a stop asked for at the sweep's last report is taken in
// that pass: the run ends as stopped with no top-up (not one block report after the
// sweep's last), and nothing of it stays.
TEST(FullWipeOnXfs, AStopDuringTheLogPassEndsTheRunAndLeavesNothing) {
    LoopVolume volume;
    if (const std::string why = volume.make("xfs", {"mkfs.xfs", "-f", "-q"}, "320M"); !why.empty()) {
        SKIP_OR_FAIL(why);
    }
    const fs::path root = volume.mountPoint();
    // Free inodes that were once in use, in chunks that stay (XFS frees a chunk whose
    // inodes are all free): as root the sweep takes those.
    const fs::path kept = root / "kept";
    fs::create_directory(kept);
    for (int file = 0; file < 8000; ++file) writeBytes(kept / std::to_string(file), {1, 2, 3});
    ::sync();
    for (int file = 0; file < 8000; file += 2) fs::remove(kept / std::to_string(file));
    const std::vector<std::string> before = entriesOf(root);
    ::sync();
    const Counts start = countsOf(root);
    RunPlan plan = strictPlan(root, 16, 0);
    plan.extent = RunExtent::FreeSpace;
    plan.sweepMetadata = true;
    plan.releaseHeldBack = true;
    plan.removeAtEnd = true;
    plan.uncompressedFiles = true;
    plan.metadataFilesAtMost = 3000;
    CountingBlocks observer;
    bool logTold = false;
    observer.whileSweeping = [&](std::int64_t files) {
        if (files < plan.metadataFilesAtMost) return;
        // The limit is met: the log pass comes next, as XFS tells where its log is.
        logTold = platform::journalPosition(plan.directory).has_value();
        observer.counting = true;
        observer.requestStop();
    };
    const RunOutcome outcome = runFill(plan, observer, nullptr);
    ASSERT_TRUE(logTold) << "XFS tells no position of its log: there is no pass to stop";
    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    EXPECT_EQ(outcome.metadata.files, plan.metadataFilesAtMost);
    EXPECT_EQ(outcome.metadata.limit, MetadataLimit::Files);
    ASSERT_FALSE(observer.swept.empty());
    EXPECT_EQ(observer.swept.back(), plan.metadataFilesAtMost) << "the sweep went on after its limit";
    EXPECT_EQ(observer.reportsAfter, 0) << "the top-up began: the stop was not taken in the pass";
    EXPECT_EQ(observer.phases, (std::vector<RunPhase>{RunPhase::Data, RunPhase::Metadata, RunPhase::Remove}));
    EXPECT_TRUE(outcome.notRemoved().empty());
    EXPECT_EQ(entriesOf(root), before);
    // XFS gives freed inodes and their space back in the background.
    EXPECT_TRUE(pollUntil([&] {
        const Counts now = countsOf(root);
        return now.freeInodes == start.freeInodes && now.availableBytes >= start.availableBytes - 4096;
    })) << "free inodes " << countsOf(root).freeInodes << " of " << start.freeInodes << " before, "
        << "available bytes " << countsOf(root).availableBytes << " of " << start.availableBytes;
}

}  // namespace
