// Every fill file is flushed to the medium, once, on its own descriptor, before it
// counts as closed. The program's calls to fdatasync come here first: this test
// program's definition stands in for the system's and passes each call on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "engine/fill_worker.h"
#include "engine/run.h"
#include "platform/files.h"
#include "tests/engine/engine_test_support.h"

namespace {

namespace fs = std::filesystem;
using FileIdentity = std::pair<dev_t, ino_t>;

std::mutex flushLock;
std::map<FileIdentity, int> flushesOf;  // by the file the flushed descriptor belongs to

// Files of earlier cases are gone, and their numbers may be given to new files.
void forgetFlushes() {
    const std::lock_guard hold(flushLock);
    flushesOf.clear();
}

int flushesOfFile(const fs::path& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) return -1;
    const std::lock_guard hold(flushLock);
    const auto found = flushesOf.find({status.st_dev, status.st_ino});
    return found == flushesOf.end() ? 0 : found->second;
}

}  // namespace

extern "C" int fdatasync(int descriptor) {
    struct stat status{};
    if (::fstat(descriptor, &status) == 0) {
        const std::lock_guard hold(flushLock);
        ++flushesOf[{status.st_dev, status.st_ino}];
    }
    return static_cast<int>(::syscall(SYS_fdatasync, descriptor));
}

namespace {

using namespace enginetest;

// Notes, as each file is reported closed, how often it had been flushed by then.
class FlushCheckingObserver : public RecordingObserver {
public:
    void fileClosed(const ClosedFile& file) override {
        RecordingObserver::fileClosed(file);
        flushesWhenClosed.push_back(flushesOfFile(fs::path(file.path)));
    }
    std::vector<int> flushesWhenClosed;
};

TEST(Flush, EachFileIsFlushedOnceBeforeItCountsAsClosed) {
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "read back" : "no read back");
        TemporaryDirectory directory;
        ASSERT_TRUE(directory.valid());
        RunPlan plan = strictPlan(directory.path(), 3, 3, FillType::Random);
        plan.verify = verify;
        FlushCheckingObserver observer;
        forgetFlushes();
        const RunOutcome outcome = runFill(plan, observer);
        ASSERT_EQ(outcome.end, RunEnd::Completed);
        EXPECT_EQ(observer.flushesWhenClosed, (std::vector<int>{1, 1, 1}));
        for (const ClosedFile& file : observer.closed) {
            EXPECT_EQ(flushesOfFile(fs::path(file.path)), 1) << fs::path(file.path);
        }
    }
}

int flushesInAll() {
    const std::lock_guard hold(flushLock);
    int flushes = 0;
    for (const auto& [file, count] : flushesOf) flushes += count;
    return flushes;
}

// A file without a name is kept open after its flush; it is not flushed again when
// the removal closes it.
TEST(Flush, AnUnnamedFileIsFlushedOnceBeforeItCountsAsClosed) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.valid());
    RunPlan plan = strictPlan(directory.path(), 2, 3, FillType::Random);
    if (!platform::unnamedFilesWork(plan.directory)) {
        GTEST_SKIP() << "the file system of the temporary directory takes no unnamed files";
    }
    plan.removeAtEnd = true;
    plan.unnamedFiles = true;
    plan.verify = true;
    class CountingObserver : public RecordingObserver {
    public:
        void fileClosed(const ClosedFile& file) override {
            RecordingObserver::fileClosed(file);
            flushesWhenClosed.push_back(flushesInAll());
        }
        std::vector<int> flushesWhenClosed;
    } observer;
    forgetFlushes();
    const RunOutcome outcome = runFill(plan, observer);
    ASSERT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.remove.filesRemoved, 3);
    for (const ClosedFile& file : observer.closed) EXPECT_TRUE(file.unnamed);
    EXPECT_EQ(observer.flushesWhenClosed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(flushesInAll(), 3);
}

TEST(Flush, TheWindowsRunFlushesEachFileToo) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.valid());
    FillJob job;
    setJob(job, 2, 2, FillType::AllOne, asOutputDirectory(directory.path()));
    forgetFlushes();
    runFillWorker(job, {});
    const auto names = namesIn(directory.path());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) EXPECT_EQ(flushesOfFile(directory.path() / name), 1) << name;
}

}  // namespace
