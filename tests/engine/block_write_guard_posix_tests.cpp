// The end of the process and a block write in progress, seen through a named pipe
// (FIFO) at the fill file's name: a reader slower than the writer keeps each 1 MiB
// write of the worker's kind in progress for a long while, and counts what arrived.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/block_write_guard.h"
#include "engine/fill_worker.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace enginetest;

constexpr int endedInTime = 0;
constexpr int endedAfterTheLimit = 3;

// The child of the death test: writes blocks into the pipe for ever, as the worker
// does, and ends the process the way the program's shutdown does while one of them is
// being written. Its exit code tells whether the wait ended in time.
[[noreturn]] void endWhileABlockIsBeingWritten(const fs::path& pipe) {
    // Never destroyed: the writing thread uses them until the process ends.
    static platform::FillFile file;
    static const std::vector<unsigned char> block(fillBlockSize, 0x5A);
    if (!file.createOrEmpty(pipe.wstring())) std::_Exit(10);
    std::thread([] {
        for (;;) {
            const BlockWriteGuard writing;
            static_cast<void>(file.write(block.data(), block.size()));
        }
    }).detach();
    // Bytes in the pipe: a block write has begun.
    const int watch = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int waiting = 0;
    while (::ioctl(watch, FIONREAD, &waiting) == 0 && waiting == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    platform::endProcess(waitForBlockWriteInProgress() ? endedInTime : endedAfterTheLimit);
}

// Reads the pipe in small pieces, more slowly than the writer writes, until every
// writer has gone; answers the bytes read.
std::size_t readSlowlyUntilClosed(int descriptor) {
    std::size_t received = 0;
    unsigned char piece[16384];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = ::read(descriptor, piece, sizeof piece);
        if (got > 0) {
            received += static_cast<std::size_t>(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (got == 0 && received > 0) {
            break;  // the writer has gone
        } else if (got == 0 || errno == EAGAIN) {
            pollfd wait{descriptor, POLLIN, 0};
            ::poll(&wait, 1, 20);
        } else if (errno != EINTR) {
            break;
        }
    }
    return received;
}

// The pipe is made by the test, which reads it; the death test's child, which runs
// the test anew up to its statement, finds the pipe through the environment and only
// writes.
class BlockWriteGuardDeathTest : public testing::Test {
protected:
    static constexpr const char* pipeVariable = "VELLUMITE_TEST_BLOCK_PIPE";

    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(pipeVariable)) {
            pipe = inherited;
            return;
        }
        directory.emplace();
        ASSERT_TRUE(directory->valid());
        pipe = directory->path() / "zero0.1736164800";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        ::setenv(pipeVariable, pipe.c_str(), 1);
    }
    void TearDown() override {
        if (reading.joinable()) reading.join();
        if (reader >= 0) ::close(reader);
        ::unsetenv(pipeVariable);
    }

    // In the test's own process only.
    void startReadingSlowly() {
        if (!directory) return;
        reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        reading = std::thread([this] { received = readSlowlyUntilClosed(reader); });
    }
    std::size_t receivedWhenClosed() {
        reading.join();
        return received;
    }

    std::optional<TemporaryDirectory> directory;
    fs::path pipe;
    int reader = -1;
    std::thread reading;
    std::size_t received = 0;
};

TEST_F(BlockWriteGuardDeathTest, TheEndOfTheProcessWaitsForTheBlockWriteInProgress) {
    startReadingSlowly();
    EXPECT_EXIT(endWhileABlockIsBeingWritten(pipe), testing::ExitedWithCode(endedInTime), "");
    // Every block that was begun arrived whole.
    const std::size_t total = receivedWhenClosed();
    EXPECT_GE(total, fillBlockSize);
    EXPECT_EQ(total % fillBlockSize, 0u) << total << " bytes";
}

TEST_F(BlockWriteGuardDeathTest, AWriteThatNeverEndsHoldsUpTheEndOnlyUntilTheLimit) {
    // Nobody reads: the first block write stays in progress for ever.
    EXPECT_EXIT(endWhileABlockIsBeingWritten(pipe), testing::ExitedWithCode(endedAfterTheLimit),
                "");
}

}  // namespace
