// The fill engine under the command line's rules, and what its observer is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/fill_job.h"
#include "engine/fill_worker.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace enginetest;

// Keeps every observer callback in arrival order, so a test can compare the whole sequence of
// reports against one expected list.
class RecordingObserver : public FillRunObserver {
public:
    // Each block report carries the file's index, the bytes written to that file so far and the
    // bytes written in the whole run so far.
    void blockWritten(std::int64_t index, std::int64_t fileBytes, std::int64_t runBytes) override {
        blocks.emplace_back(index, fileBytes, runBytes);
    }
    void fileClosed(std::int64_t index, const std::wstring& path, std::int64_t bytes) override {
        closed.emplace_back(index, path, bytes);
    }
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> blocks;
    std::vector<std::tuple<std::int64_t, std::wstring, std::int64_t>> closed;
};

// Every test runs under the command line's rules: a refused file ends the run, and every report
// goes to the recording observer.
class FillRunRulesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.valid());
        // With this set, a file that cannot be created ends the run as Short instead of moving on
        // to the next file.
        rules.endAtRefusal = true;
        rules.observer = &observer;
    }

    // Runs the worker on this thread with the fixture's rules, and checks that the end signal
    // fired exactly once whatever the outcome.
    FillRunOutcome run() {
        RunEndedRecorder ended;
        const FillRunOutcome outcome = runFillWorker(job, ended.signal(), rules);
        EXPECT_EQ(ended.calls(), 1);
        return outcome;
    }

    TemporaryDirectory directory;
    FillJob job;
    RecordingObserver observer;
    FillRunRules rules;
};

TEST_F(FillRunRulesTest, TheObserverSeesEveryBlockAndEveryClosedFile) {
    setJob(job, 2, 2, FillType::AllZero, asOutputDirectory(directory.path()));
    const FillRunOutcome outcome = run();
    EXPECT_EQ(outcome.end, FillRunEnd::Completed);
    EXPECT_EQ(outcome.filesClosed, 2);
    EXPECT_EQ(outcome.writtenBytes, 4 * mib);
    // With two files of 2 MiB, the file count restarts at each file while the run count keeps
    // growing: 1, 2 MiB for file 0, then 1, 2 MiB for file 1 against 3, 4 MiB overall.
    const decltype(observer.blocks) blocks{
        {0, mib, mib}, {0, 2 * mib, 2 * mib}, {1, mib, 3 * mib}, {1, 2 * mib, 4 * mib}};
    EXPECT_EQ(observer.blocks, blocks);
    const auto names = namesIn(directory.path());
    ASSERT_EQ(observer.closed.size(), 2u);
    ASSERT_EQ(names.size(), 2u);
    // The at-th closed report is paired with the at-th name that namesIn lists, so each report
    // must name its file by the output directory plus that name.
    for (std::size_t at = 0; at < 2; ++at) {
        const auto& [index, path, bytes] = observer.closed[at];
        EXPECT_EQ(index, static_cast<std::int64_t>(at));
        EXPECT_EQ(path, asOutputDirectory(directory.path()) +
                            std::wstring(names[at].begin(), names[at].end()));
        EXPECT_EQ(bytes, 2 * mib);
    }
}

TEST_F(FillRunRulesTest, AFileThatCannotBeCreatedEndsTheRunShortAtOnce) {
    // The window counts the blocks of such a file on; the command line stops there.
    setJob(job, 3, 4, FillType::AllOne, asOutputDirectory(directory.path() / "missing"));
    const FillRunOutcome outcome = run();
    EXPECT_EQ(outcome.end, FillRunEnd::Short);
    EXPECT_EQ(outcome.filesClosed, 0);
    EXPECT_EQ(outcome.writtenBytes, 0);
    EXPECT_TRUE(observer.blocks.empty());
    // The run ends at the first file, so currentFile stays 0.
    EXPECT_EQ(readProgress(job).currentFile, 0);
    EXPECT_TRUE(namesIn(directory.path()).empty());
}

TEST_F(FillRunRulesTest, AStopIsSeenBeforeAFileEvenWithoutBlocks) {
    // Files of 0 MiB have no block report; the window creates them all, the command
    // line stops before the next one.
    setJob(job, 0, 1000, FillType::AllZero, asOutputDirectory(directory.path()));
    // The stop is requested before the run begins; it must be seen and consumed before the first
    // file is created.
    requestStop(job);
    const FillRunOutcome outcome = run();
    EXPECT_EQ(outcome.end, FillRunEnd::Stopped);
    EXPECT_TRUE(namesIn(directory.path()).empty());
    EXPECT_EQ(stopRequestedOf(job), 0);
}

}  // namespace
