// A full wipe (--all without a reserve) on a real ext4, mounted by the test as root:
// the metadata sweep takes every free inode, the top-up fills what is left, the held-back
// space is written and given back, and however the run ends nothing of it stays on the
// volume; on XFS, a stop while the sweep's records go round the log. Where a mount is
// refused the test says why and skips (in CI it fails). On an ext4 of 4 million inodes,
// root's sweep takes exactly the once-used ones, and a normal user's meets its bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// What --all --remove without a reserve plans in `root`, in files of 16 MiB.
RunPlan fullWipePlan(const fs::path& root) {
    RunPlan plan = strictPlan(root, 16, 0);
    plan.extent = RunExtent::FreeSpace;
    plan.sweepMetadata = true;
    plan.releaseHeldBack = true;
    plan.removeAtEnd = true;
    plan.uncompressedFiles = true;
    return plan;
}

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
        plan = fullWipePlan(root);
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
    RunPlan plan = fullWipePlan(root);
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
    // XFS gives freed inodes and their space back in the background, those of the files
    // deleted before the run too: more may be free afterwards than before, never less.
    EXPECT_TRUE(pollUntil([&] {
        const Counts now = countsOf(root);
        return now.freeInodes >= start.freeInodes && now.availableBytes >= start.availableBytes - 4096;
    })) << "free inodes " << countsOf(root).freeInodes << " of " << start.freeInodes << " before, "
        << "available bytes " << countsOf(root).availableBytes << " of " << start.availableBytes;
}

// --- an ext4 of 4 million inodes --------------------------------------------------

// Each planted item carries a marker: this prefix, its kind (Y a link's target, S a small
// file's content) and a number of six digits.
constexpr std::string_view markerPrefix = "VLMQ";
constexpr std::size_t markerLength = 11;

std::string markerOf(char kind, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4s%c%06d", markerPrefix.data(), kind, number);
    return text;
}

// Every marker in the image file, with the offset where it was first found. Only the
// parts of the file that hold data are read: the image is sparse where nothing was
// ever written.
std::map<std::string, std::int64_t> markersIn(const fs::path& image) {
    std::map<std::string, std::int64_t> found;
    const int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return found;
    constexpr std::size_t piece = 8 * 1048576;
    std::vector<char> buffer(piece + markerLength);
    off_t data = 0;
    while ((data = ::lseek(file, data, SEEK_DATA)) >= 0) {
        const off_t hole = ::lseek(file, data, SEEK_HOLE);
        if (hole <= data) break;
        // Each read takes the last bytes before it again: a marker may cross a boundary.
        for (off_t at = data; at < hole; at += piece) {
            const auto wanted = static_cast<std::size_t>(std::min<off_t>(hole - at, piece + markerLength - 1));
            const ssize_t got = ::pread(file, buffer.data(), wanted, at);
            if (got <= 0) break;
            const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
            for (std::size_t next = text.find(markerPrefix); next != std::string_view::npos;
                 next = text.find(markerPrefix, next + 1)) {
                if (next + markerLength > text.size()) break;
                const std::string_view candidate = text.substr(next, markerLength);
                if (std::all_of(candidate.begin() + 5, candidate.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    found.emplace(std::string(candidate), static_cast<std::int64_t>(at) + static_cast<std::int64_t>(next));
                }
            }
        }
        data = hole;
    }
    ::close(file);
    return found;
}

// The planted markers that `found` holds: how many of each kind, between which offsets,
// and the first ones with where.
std::string survivorsText(const std::vector<std::string>& planted, const std::map<std::string, std::int64_t>& found) {
    std::ostringstream lines;
    std::map<char, std::int64_t> count, lowest, highest;
    int listed = 0;
    for (const std::string& marker : planted) {
        const auto where = found.find(marker);
        if (where == found.end()) continue;
        const char kind = marker[markerPrefix.size()];
        lowest[kind] = count[kind] == 0 ? where->second : std::min(lowest[kind], where->second);
        highest[kind] = std::max(highest[kind], where->second);
        ++count[kind];
        if (++listed <= 24) {
            lines << "\n  " << (kind == 'Y' ? "link target " : "small file ") << marker << " at 0x" << std::hex
                  << where->second << std::dec;
        }
    }
    std::ostringstream text;
    for (const auto& [kind, number] : count) {
        text << (kind == 'Y' ? "link targets " : "small files ") << number << " between 0x" << std::hex
             << lowest[kind] << " and 0x" << highest[kind] << std::dec << "; ";
    }
    if (listed > 24) lines << "\n  ... and " << listed - 24 << " more";
    return std::to_string(listed) + " of " + std::to_string(planted.size()) + " planted items readable: " +
           text.str() + lines.str();
}

// Writes out what was planted under `top` and finds every marker on the image (else the
// search after the run would prove nothing); then deletes `top` and writes that out.
testing::AssertionResult onTheImageThenDeleted(const fs::path& image, const fs::path& top,
                                               const std::vector<std::string>& planted) {
    ::sync();
    const std::map<std::string, std::int64_t> found = markersIn(image);
    for (const std::string& marker : planted) {
        if (!found.count(marker)) {
            return testing::AssertionFailure() << marker << " is not on the image: the search would prove nothing";
        }
    }
    fs::remove_all(top);
    ::sync();
    return testing::AssertionSuccess();
}

// No planted marker on the image (of an unmounted volume).
testing::AssertionResult noMarkerOn(const fs::path& image, const std::vector<std::string>& planted) {
    const std::map<std::string, std::int64_t> after = markersIn(image);
    std::int64_t left = 0;
    for (const std::string& marker : planted) left += after.count(marker);
    if (left == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << left << " markers left" << survivorsText(planted, after);
}

// What a run tells of its end, for a failure's message.
std::string endText(RunEnd end, std::int64_t writtenBytes, const std::optional<RunFailure>& failure,
                    const std::vector<RunPhase>& phases = {}) {
    std::ostringstream text;
    text << "end " << static_cast<int>(end) << ", " << writtenBytes << " bytes written";
    if (failure) {
        text << ", failed: operation " << static_cast<int>(failure->operation) << ", "
             << std::strerror(failure->error.code) << ", " << fs::path(failure->path);
    }
    if (!phases.empty()) {
        text << ", phases";
        for (const RunPhase phase : phases) text << " " << static_cast<int>(phase);
    }
    return text.str();
}

// What a forked child's run tells its parent over a pipe.
struct ChildOutcome {
    int started = 0;  // 1 once the child runs as the user; 0: it could not become them
    RunEnd end = RunEnd::Failed;
    MetadataLimit limit = MetadataLimit::None;
    std::int64_t files = -1;
    std::int64_t unreachedInodes = -1;
    std::int64_t writtenBytes = 0;
    int failed = 0;  // the run failed: how, where is not told
    RunOperation operation = RunOperation::Write;
    int error = 0;
};

constexpr uid_t nobody = 65534;

// 4 GiB of ext4 with 4 million inodes (their tables take a quarter of it), sparse.
class ManyInodes : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = volume.make("ext4", {"mkfs.ext4", "-F", "-q", "-N", "4000000"}, "4G");
            !why.empty()) {
            SKIP_OR_FAIL(why);
        }
        root = volume.mountPoint();
        struct statvfs status{};
        ASSERT_EQ(::statvfs(root.c_str(), &status), 0);
        inodes = static_cast<std::int64_t>(status.f_files);
        ASSERT_GE(inodes, 4000000);
        plan = fullWipePlan(root);
    }

    int inodesPerGroup() const {
        std::string listed;
        if (runProgram({"dumpe2fs", "-h", volume.image().string()}, listed) != 0) return 0;
        const std::size_t at = listed.find("Inodes per group:");
        return at == std::string::npos ? 0 : std::atoi(listed.c_str() + at + 17);
    }

    LoopVolume volume;
    fs::path root;
    std::int64_t inodes = 0;
    RunPlan plan;
};

// A folder marked as a top of directories (chattr +T): ext4 spreads the directories in
// it over the block groups, and with them the inodes of what they hold. In each, fast
// links (their targets kept in the inode) and small files, every one with a marker.
// Synced, found on the image, deleted, synced again.
TEST_F(ManyInodes, RootsSweepTakesEveryOnceUsedInodeUnderItsBoundAndNoMarkerIsLeft) {
    constexpr int directories = 300, linksEach = 10, filesEach = 3;
    const fs::path top = root / "planted";
    fs::create_directory(top);
    {
        const int handle = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        int flags = 0;
        const bool set = ::ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_TOPDIR_FL, ::ioctl(handle, FS_IOC_SETFLAGS, &flags) == 0);
        const int error = errno;
        ::close(handle);
        ASSERT_TRUE(set) << "FS_IOC_SETFLAGS with FS_TOPDIR_FL: " << std::strerror(error);
    }
    std::vector<std::string> planted;
    std::set<std::int64_t> groups;
    const int perGroup = inodesPerGroup();
    ASSERT_GT(perGroup, 0) << "dumpe2fs tells no inodes per group";
    int number = 0;
    for (int directory = 0; directory < directories; ++directory) {
        const fs::path folder = top / ("d" + std::to_string(directory));
        fs::create_directory(folder);
        struct stat status{};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        groups.insert(static_cast<std::int64_t>((status.st_ino - 1) / static_cast<ino_t>(perGroup)));
        for (int link = 0; link < linksEach; ++link, ++number) {
            const std::string marker = markerOf('Y', number);
            // Short: kept in the inode itself.
            fs::create_symlink(marker + "-target", folder / ("link" + std::to_string(link)));
            planted.push_back(marker);
        }
        for (int file = 0; file < filesEach; ++file, ++number) {
            const std::string marker = markerOf('S', number);
            std::string content;
            while (content.size() < 120) content += marker + "/";
            writeBytes(folder / ("small" + std::to_string(file)), {content.begin(), content.end()});
            planted.push_back(marker);
        }
    }
    // The directories lie in several block groups, not all in their parent's: ext4
    // spreads them over its flex groups.
    EXPECT_GE(groups.size(), 4u) << "the directories' inodes lie in " << groups.size() << " block groups";
    ASSERT_TRUE(onTheImageThenDeleted(volume.image(), top, planted));

    plan.metadataFilesAtMost = 200000;
    ASSERT_LT(plan.metadataFilesAtMost, inodes);
    RecordingObserver observer;
    const RunOutcome outcome = runFill(plan, observer, nullptr);
    EXPECT_EQ(outcome.end, RunEnd::Completed)
        << endText(outcome.end, outcome.writtenBytes, outcome.failure, observer.phases);
    // Only the once-used inodes: those of the planted items and their directories,
    // and few others.
    EXPECT_GE(outcome.metadata.files, static_cast<std::int64_t>(planted.size()));
    EXPECT_LT(outcome.metadata.files, plan.metadataFilesAtMost);
    EXPECT_EQ(outcome.metadata.limit, MetadataLimit::None);
    EXPECT_EQ(outcome.metadata.unreachedInodes, 0);
    EXPECT_TRUE(outcome.notRemoved().empty());
    volume.unmount();
    EXPECT_TRUE(noMarkerOn(volume.image(), planted));
}

// Right after mkfs, before the kernel has zeroed the inode tables (here never: the mount
// asks it not to), every free inode of an initialised group may hold what the device held
// before, and counts as once used; a group whose inodes were never handed out counts
// none. The sweep's directories land in groups of the latter kind too: what they hold
// is no more than before, and the sweep's count of what it left tells no more than
// there was to take. In the groups it fills, the fast links' targets go.
TEST(FreshExt4, TheSweepLeavesNoMoreThanThereWasAndNoLinkTarget) {
    LoopVolume volume;
    if (const std::string why = volume.make("ext4",
                                            {"mkfs.ext4", "-F", "-q", "-b", "1024", "-E",
                                             "nodiscard,lazy_itable_init=1"},
                                            "1G", "noinit_itable");
        !why.empty()) {
        SKIP_OR_FAIL(why);
    }
    const fs::path root = volume.mountPoint();
    const fs::path top = root / "planted";
    fs::create_directory(top);
    std::vector<std::string> planted;
    for (int link = 0; link < 2000; ++link) {
        planted.push_back(markerOf('F', link));
        fs::create_symlink(planted.back() + "-target", top / ("link" + std::to_string(link)));
    }
    ASSERT_TRUE(onTheImageThenDeleted(volume.image(), top, planted));
    const std::optional<platform::OnceUsedInodes> onceUsed = platform::onceUsedInodes(root.wstring());
    ASSERT_TRUE(onceUsed);
    std::int64_t toTake = 0;
    for (const std::int64_t files : onceUsed->filesPerFlexGroup) toTake += files;
    ASSERT_GE(toTake, static_cast<std::int64_t>(planted.size()));

    RecordingObserver observer;
    const RunOutcome outcome = runFill(fullWipePlan(root), observer, nullptr);
    EXPECT_EQ(outcome.end, RunEnd::Completed)
        << endText(outcome.end, outcome.writtenBytes, outcome.failure, observer.phases);
    EXPECT_GE(outcome.metadata.files, static_cast<std::int64_t>(planted.size()));
    EXPECT_GE(outcome.metadata.unreachedInodes, 0);
    EXPECT_LE(outcome.metadata.unreachedInodes, toTake - outcome.metadata.files)
        << outcome.metadata.files << " files made of " << toTake << " once-used inodes";
    volume.unmount();
    EXPECT_TRUE(noMarkerOn(volume.image(), planted));
}

// A normal user cannot read which free inodes were once used: the sweep makes files
// until its bound, then tells the limit and the free inodes it left. Run in a child
// that has become nobody (a process's user is all of its threads'); the gtest process
// has no thread of its own to lose. The plan leaves the files without a name as many as
// the process may open: with fewer handles than the bound, the later files are named
// ones, and the bound still ends the sweep.
TEST_F(ManyInodes, ANormalUsersSweepEndsAtItsBoundAndTellsTheInodesItLeft) {
    struct Case {
        const char* what;
        rlim_t handles;
    };
    const Case cases[] = {
        {"handles to spare", 16384},
        {"fewer handles than the bound", 1024},
    };
    const fs::path own = root / "user";
    fs::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0) << std::strerror(errno);
    plan.directory = asOutputDirectory(own);
    plan.metadataFilesAtMost = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            ChildOutcome told;
            const struct rlimit handles{c.handles, c.handles};
            if (::setrlimit(RLIMIT_NOFILE, &handles) == 0 && ::setgroups(0, nullptr) == 0 &&
                ::setresgid(nobody, nobody, nobody) == 0 && ::setresuid(nobody, nobody, nobody) == 0) {
                told.started = 1;
                RecordingObserver observer;
                const RunOutcome outcome = runFill(plan, observer, nullptr);
                told.end = outcome.end;
                told.limit = outcome.metadata.limit;
                told.files = outcome.metadata.files;
                told.unreachedInodes = outcome.metadata.unreachedInodes;
                told.writtenBytes = outcome.writtenBytes;
                if (outcome.failure) {
                    told.failed = 1;
                    told.operation = outcome.failure->operation;
                    told.error = outcome.failure->error.code;
                }
            }
            const bool written = ::write(pipe[1], &told, sizeof told) == static_cast<ssize_t>(sizeof told);
            ::_exit(written ? 0 : 1);
        }
        ::close(pipe[1]);
        ChildOutcome told;
        ssize_t got = 0;
        while ((got = ::read(pipe[0], &told, sizeof told)) < 0 && errno == EINTR) {
        }
        ::close(pipe[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof told)) << "the child told nothing";
        ASSERT_EQ(told.started, 1) << "the child could not become uid and gid " << nobody << " with "
                                   << c.handles << " handles";
        EXPECT_EQ(told.end, RunEnd::Completed) << endText(
            told.end, told.writtenBytes,
            told.failed ? std::optional<RunFailure>(RunFailure{told.operation, {told.error}, L"(in the child)"})
                        : std::nullopt);
        EXPECT_EQ(told.limit, MetadataLimit::Files);
        EXPECT_EQ(told.files, plan.metadataFilesAtMost);
        EXPECT_GT(told.unreachedInodes, 0);
        EXPECT_TRUE(fs::is_empty(own));
    }
}

}  // namespace
