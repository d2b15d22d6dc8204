// A full wipe without root: the order of its phases and what each leaves, on a memory
// file system whose "volume" is a free-space reader of the test's and a file size limit
// of the process, so that nothing real fills up.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/run.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace enginetest;

// Every file of the process refuses to grow past `bytes` (EFBIG, which a run takes for
// a full volume), until the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit before_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

// A memory file system: the held-back space and the journal step then have nothing to
// release or write out, whoever runs the test.
const fs::path memoryFolder = "/dev/shm";

// What the run told, in the order it told it: "phase <n>", "block", "swept".
class OrderObserver : public RecordingObserver {
public:
    void phaseBegan(RunPhase phase) override {
        RecordingObserver::phaseBegan(phase);
        told.push_back(std::string("phase ") + runPhaseName(phase));
    }
    BlockVerdict blockWritten(const WrittenBlock& block) override {
        if (told.empty() || told.back() != "block") told.push_back("block");
        blockTimes.push_back(RunClock::now());
        return RecordingObserver::blockWritten(block);
    }
    void sweptFiles(std::int64_t files) override {
        RecordingObserver::sweptFiles(files);
        if (told.empty() || told.back() != "swept") told.push_back("swept");
    }
    std::vector<std::string> told;
    std::vector<RunClock::time_point> blockTimes;
};

// A full wipe of a "volume" of 24 MiB in a folder of /dev/shm: as far as the run can
// tell, what it wrote is gone from its free space, and it has `freeEntries` free
// entries; files grow to 8 MiB at the most, where the top-up finds the volume full.
class FullWipeOrder : public testing::Test {
protected:
    static constexpr std::int64_t capacity = 24 * mib;

    void SetUp() override {
        ASSERT_TRUE(directory.valid());
        ASSERT_TRUE(limit.set());
        plan = strictPlan(directory.path(), 4, 0);
        plan.extent = RunExtent::FreeSpace;
        plan.sweepMetadata = true;
        plan.removeAtEnd = true;
    }

    RunOutcome run(std::int64_t freeEntries) {
        return runFill(plan, observer, [this, freeEntries]() -> std::optional<platform::VolumeSpace> {
            const std::int64_t written = observer.blocks.empty() ? 0 : observer.blocks.back().runBytes;
            return platform::VolumeSpace{capacity - written, 4096, capacity, freeEntries};
        });
    }

    TemporaryDirectory directory{memoryFolder};
    const FileSizeLimit limit{8 * mib};
    RunPlan plan;
    OrderObserver observer;
};

TEST_F(FullWipeOrder, DataThenTheSweepThenTheTopUpOfItsRoomAndNothingLeft) {
    // Below a working reserve of 8 MiB the volume counts as full: from the 16th block on.
    plan.workingReserveBytes = 8 * mib;
    std::vector<std::string> namesWhileSweeping;
    observer.whileSweeping = [&](std::int64_t) { namesWhileSweeping = namesIn(directory.path()); };

    constexpr std::int64_t freeEntries = 500;
    const RunOutcome outcome = run(freeEntries);

    EXPECT_EQ(outcome.end, RunEnd::Completed);
    // The data phase stops short of the full volume, the sweep takes the volume's free
    // entries (and a few more), the room it left goes to the last fill file, past its
    // size, and the run's entries go at the end.
    const std::vector<std::string> order{
        "phase data",    "block",        "phase metadata", "swept",        "block",
        "phase held-back", "phase journal", "phase remove",  "phase journal"};
    EXPECT_EQ(observer.told, order);
    EXPECT_EQ(outcome.metadata.files, freeEntries + 64);
    EXPECT_EQ(outcome.metadata.limit, MetadataLimit::None);
    ASSERT_FALSE(observer.blocks.empty());
    EXPECT_EQ(observer.blocks.back().fileBytes, 8 * mib);
    EXPECT_EQ(outcome.writtenBytes, observer.blocks.back().runBytes);
    EXPECT_GE(outcome.writtenBytes, capacity);
    // What no write reached is read once everything is full.
    EXPECT_TRUE(outcome.heldBack.unreached);
    ASSERT_TRUE(outcome.data.fullSince);
    ASSERT_GT(observer.blockTimes.size(), 16u);
    EXPECT_GT(*outcome.data.fullSince, observer.blockTimes[15]);
    EXPECT_LT(*outcome.data.fullSince, observer.blockTimes[16]);
    ASSERT_TRUE(outcome.fullUntil);
    EXPECT_GT(*outcome.fullUntil, observer.blockTimes.back());
    // The sweep's folder was there while it made its files; nothing of the run is left.
    EXPECT_NE(std::find_if(namesWhileSweeping.begin(), namesWhileSweeping.end(),
                           [](const std::string& name) { return name.rfind("vellumite-sweep.", 0) == 0; }),
              namesWhileSweeping.end());
    EXPECT_EQ(outcome.remove.filesRemoved, outcome.filesClosed);
    EXPECT_TRUE(outcome.notRemoved().empty());
    EXPECT_TRUE(namesIn(directory.path()).empty());
}

TEST_F(FullWipeOrder, AStopInTheSweepSkipsTheTopUpAndTheHeldBackSpaceButNotTheRemoval) {
    plan.releaseHeldBack = true;
    observer.whileSweeping = [this](std::int64_t files) {
        if (files >= 512) observer.requestStop();
    };

    const RunOutcome outcome = run(100000);

    EXPECT_EQ(outcome.end, RunEnd::Stopped);
    const std::vector<std::string> order{"phase data", "block", "phase metadata", "swept",
                                         "phase remove"};
    EXPECT_EQ(observer.told, order);
    EXPECT_FALSE(outcome.heldBack.unreached) << "read only once the volume is full";
    EXPECT_EQ(outcome.heldBack.bytes, 0);
    EXPECT_TRUE(outcome.notRemoved().empty());
    EXPECT_TRUE(namesIn(directory.path()).empty());
}

}  // namespace
