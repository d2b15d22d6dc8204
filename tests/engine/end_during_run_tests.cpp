// A run ended the way the program's shutdown ends it (the wait for the block write in
// progress, then the end of the process), at moments spread over the run, in a folder
// on a memory file system, which carries each write out page by page: every fill file
// keeps whole blocks of its pattern. Windows builds reach the folder through the drive
// that the build names in VELLUMITE_MEMORY_FOLDER (Wine's Z:).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "engine/block_write_guard.h"
#include "engine/fill_job.h"
#include "engine/fill_worker.h"
#include "platform/process.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace enginetest;

// The memory file system's folder: the build's choice, else /dev/shm.
std::optional<fs::path> memoryFolder() {
    if (const char* named = std::getenv("VELLUMITE_MEMORY_FOLDER")) return fs::path(named);
#ifdef _WIN32
    return std::nullopt;
#else
    return fs::path("/dev/shm");
#endif
}

bool anyBytesIn(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.file_size(error) > 0) return true;
    }
    return false;
}

// The child of the death test: a long run of 0xFF, ended `after` its first bytes.
[[noreturn]] void runAndEnd(const fs::path& folder, std::chrono::milliseconds after) {
    static FillJob job;  // lives until the process ends, as the program's does
    setJob(job, 16, 100000, FillType::AllOne, asOutputDirectory(folder));
    if (!startFillWorker(job, {})) std::_Exit(10);
    while (!anyBytesIn(folder)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(after);
    waitForBlockWriteInProgress();
    platform::endProcess(0);
}

// The folder is made by the test; the death test's child, which runs the test anew,
// finds it through the environment.
class EndDuringARunDeathTest : public testing::TestWithParam<int> {
protected:
    static constexpr const char* folderVariable = "VELLUMITE_TEST_END_FOLDER";

    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(folderVariable)) {
            folder = inherited;
            return;
        }
        const std::optional<fs::path> base = memoryFolder();
        if (!base) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "VELLUMITE_MEMORY_FOLDER is not set";
            GTEST_SKIP() << "no memory file system named (VELLUMITE_MEMORY_FOLDER); not tested";
        }
        directory.emplace(*base);
        ASSERT_TRUE(directory->valid()) << *base;
        folder = directory->path();
        setEnvironment(folderVariable, folder.string());
    }
    void TearDown() override { setEnvironment(folderVariable, ""); }

    static void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        if (value.empty()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value.c_str(), 1);
        }
#endif
    }

    std::optional<TemporaryDirectory> directory;
    fs::path folder;
};

TEST_P(EndDuringARunDeathTest, EveryFillFileKeepsWholeBlocksOfItsPattern) {
    EXPECT_EXIT(runAndEnd(folder, std::chrono::milliseconds(7 * GetParam())),
                testing::ExitedWithCode(0), "");
    const auto names = namesIn(folder);
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        const auto bytes = readBytes(folder / name);
        EXPECT_EQ(bytes.size() % mib, 0u) << name << " holds " << bytes.size() << " bytes";
        EXPECT_TRUE(allBytesAre(bytes, 0xFF)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, EndDuringARunDeathTest, testing::Range(0, 8));

}  // namespace
