// Written fill data does not pile up in the page cache: while a fill file is written,
// what lies further back than the write-behind window has been written out and let go
// of, and once it is closed the cache holds (almost) none of it. Read with mincore(),
// as fincore does: a dirty page cannot be dropped, so a page that left the cache has
// reached the medium. How much waits at a time on a given device, a figure of the
// machine, is measured by scripts/bench.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fill_job.h"
#include "engine/fill_worker.h"
#include "platform/files.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace enginetest;

// How far back from the end of what was written the write-behind window may reach, at
// most: its ceiling, and a large folio (2 MiB) that the cache lets go of only as a whole.
constexpr std::int64_t windowReach = platform::FillFile::writeBehindCeiling + 2 * mib;

// Bytes of the file's first `before` bytes (all of it by default) that the page cache
// holds now.
std::int64_t residentBytes(const fs::path& file,
                           std::int64_t before = std::numeric_limits<std::int64_t>::max()) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status{};
    std::int64_t resident = -1;
    if (::fstat(descriptor, &status) == 0) {
        resident = 0;
        const auto length = static_cast<std::size_t>(status.st_size);
        if (length > 0) {
            const long page = ::sysconf(_SC_PAGESIZE);
            void* map = ::mmap(nullptr, length, PROT_NONE, MAP_SHARED, descriptor, 0);
            if (map != MAP_FAILED) {
                std::vector<unsigned char> pages((length + page - 1) / page);
                if (::mincore(map, length, pages.data()) == 0) {
                    for (std::size_t at = 0; at < pages.size(); ++at) {
                        if (static_cast<std::int64_t>(at) * page >= before) break;
                        resident += (pages[at] & 1) ? page : 0;
                    }
                } else {
                    resident = -1;
                }
                ::munmap(map, length);
            } else {
                resident = -1;
            }
        }
    }
    ::close(descriptor);
    return resident;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The whole disk under a directory, as "major:minor" (for a partition: its disk).
std::string diskOf(const fs::path& directory) {
    struct stat status{};
    if (::stat(directory.c_str(), &status) != 0) return {};
    fs::path block = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                     std::to_string(minor(status.st_dev));
    std::error_code error;
    if (fs::exists(block / "partition", error)) block = fs::canonical(block, error).parent_path();
    return firstLine(block / "dev");
}

// The path of this process's (cgroup v2: "0::") or this thread's group in a hierarchy,
// from /proc/thread-self/cgroup, such as "/" or "/user.slice".
std::string groupPathOf(const std::string& hierarchy) {
    std::ifstream in("/proc/thread-self/cgroup");
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string names = line.substr(first + 1, second - first - 1);
        if (names == hierarchy) return line.substr(second + 1);
    }
    return {};
}

// Writes to one disk throttled for the calling thread, through a cgroup of its own:
// cgroup v1's blkio controller takes the thread alone; cgroup v2's io controller the
// whole process. Undone, and the group removed, at the end of the scope.
class WriteThrottle {
public:
    WriteThrottle(const fs::path& directory, std::int64_t bytesPerSecond) {
        const std::string disk = diskOf(directory);
        if (disk.empty()) {
            why_ = "the disk under " + directory.string() + " is not known";
            return;
        }
        const std::string name = "vellumite-test-" + std::to_string(::gettid());
        const fs::path v1 = "/sys/fs/cgroup/blkio";
        std::error_code error;
        if (fs::exists(v1 / "blkio.throttle.write_bps_device", error)) {
            group_ = v1 / name;
            back_ = v1 / groupPathOf("blkio").substr(1) / "tasks";
            mover_ = "tasks";
            member_ = std::to_string(::gettid());
            setUp("blkio.throttle.write_bps_device", disk + " " + std::to_string(bytesPerSecond));
            return;
        }
        const fs::path v2 = cgroup2Mount();
        if (!v2.empty() && firstLine(v2 / "cgroup.controllers").find("io") != std::string::npos) {
            writeText(v2 / "cgroup.subtree_control", "+io");
            group_ = v2 / name;
            back_ = v2 / groupPathOf("").substr(1) / "cgroup.procs";
            mover_ = "cgroup.procs";
            member_ = std::to_string(::getpid());
            setUp("io.max", disk + " wbps=" + std::to_string(bytesPerSecond));
            return;
        }
        why_ = "neither cgroup v1 blkio nor cgroup v2 io is available";
    }
    ~WriteThrottle() {
        if (moved_) writeText(back_, member_);
        if (made_) ::rmdir(group_.c_str());
    }
    WriteThrottle(const WriteThrottle&) = delete;
    WriteThrottle& operator=(const WriteThrottle&) = delete;

    bool active() const { return moved_; }
    const std::string& why() const { return why_; }

private:
    static fs::path cgroup2Mount() {
        std::ifstream in("/proc/self/mountinfo");
        for (std::string line; std::getline(in, line);) {
            if (line.find(" - cgroup2 ") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string skip, mountPoint;
            fields >> skip >> skip >> skip >> skip >> mountPoint;
            return mountPoint;
        }
        return {};
    }

    void setUp(const char* limitFile, const std::string& limit) {
        made_ = ::mkdir(group_.c_str(), 0755) == 0;
        if (!made_) {
            why_ = "cannot make " + group_.string() + " (needs root)";
        } else if (!writeText(group_ / limitFile, limit)) {
            why_ = "cannot set " + limit + " in " + limitFile;
        } else if (!(moved_ = writeText(group_ / mover_, member_))) {
            why_ = "cannot move into " + group_.string();
        }
    }

    fs::path group_;
    fs::path back_;
    std::string mover_;
    std::string member_;
    std::string why_;
    bool made_ = false;
    bool moved_ = false;
};

bool keptInMemoryOnly(const fs::path& directory) {
    struct statfs status{};
    if (::statfs(directory.c_str(), &status) != 0) return true;
    return status.f_type == TMPFS_MAGIC || status.f_type == RAMFS_MAGIC;
}

// A place whose files live on a medium: the temporary directory, or else the
// build tree the tests run in. On a memory file system the cache is the storage.
fs::path baseOnAMedium() {
    const fs::path temporary = fs::temp_directory_path();
    if (!keptInMemoryOnly(temporary)) return temporary;
    const fs::path current = fs::current_path();
    if (!keptInMemoryOnly(current)) return current;
    return {};
}

class CacheBoundTest : public testing::Test {
protected:
    void SetUp() override {
        if (base.empty()) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "no directory on a medium to test in";
            GTEST_SKIP() << "the temporary directory and the build tree are both in memory";
        }
        ASSERT_TRUE(directory.valid());
    }

    // Writes `blocks` blocks of `byte` into `file` as the worker does (each write
    // followed by the write-behind). After each one, whatever the window is now, the
    // part of the file further back than it can reach is out of the cache: written out
    // and let go of.
    void writePacedBlocks(platform::FillFile& file, const fs::path& path, std::int64_t blocks,
                          unsigned char byte) {
        const std::vector<unsigned char> block(fillBlockSize, byte);
        for (std::int64_t written = 1; written <= blocks; ++written) {
            ASSERT_TRUE(file.write(block.data(), block.size()));
            file.paceWriteback();
            const std::int64_t settled = written * mib - windowReach;
            if (settled <= 0) continue;
            const std::int64_t resident = residentBytes(path, settled);
            ASSERT_EQ(resident, 0) << "after block " << written << ", " << resident
                                   << " bytes of the first " << settled << " are still cached";
        }
    }

    fs::path base = baseOnAMedium();
    TemporaryDirectory directory{base.empty() ? fs::temp_directory_path() : base};
};

TEST_F(CacheBoundTest, AFillFileLetsGoOfItsOldestDataAsItGrows) {
    // Three times what the window can reach: most of the file must have left the cache.
    const std::int64_t blocks = 96;
    const fs::path path = directory.path() / "paced";
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(path.wstring()));
    writePacedBlocks(file, path, blocks, 0xA5);
    static_cast<void>(file.close());
    EXPECT_LE(residentBytes(path), 1 * mib) << "the closed file stayed in the cache";

    // Every byte reached the file all the same.
    const auto bytes = readBytes(path);
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), blocks * mib);
    EXPECT_TRUE(allBytesAre(bytes, 0xA5));
}

TEST_F(CacheBoundTest, AWriteOfOddSizeIsPacedAndCompleteAsWell) {
    // Pieces that do not line up with pages or blocks.
    std::vector<unsigned char> piece(3 * fillBlockSize + 12345);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<unsigned char>(i * 7);
    const fs::path path = directory.path() / "odd";
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(path.wstring()));
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(file.write(piece.data(), piece.size()));
        file.paceWriteback();
    }
    static_cast<void>(file.close());
    EXPECT_LE(residentBytes(path), 1 * mib);

    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 8 * piece.size());
    for (int round = 0; round < 8; ++round) {
        EXPECT_EQ(std::memcmp(bytes.data() + round * piece.size(), piece.data(), piece.size()), 0)
            << "piece " << round;
    }
}

TEST_F(CacheBoundTest, OnASlowDeviceTheWriteBehindWaitsForTheMedium) {
    // 20 MB/s, a USB stick's pace: the data behind the window is still on its way to
    // the medium when the next block is written, and would stay in the cache (dirty or
    // under writeback) unless the write-behind waited for it.
    WriteThrottle throttle(directory.path(), 20'000'000);
    if (!throttle.active()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "no write throttle: " << throttle.why();
        GTEST_SKIP() << "no write throttle here, not tested: " << throttle.why();
    }
    const std::int64_t blocks = 48;
    const fs::path path = directory.path() / "slow";
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(path.wstring()));
    writePacedBlocks(file, path, blocks, 0x3C);
    static_cast<void>(file.close());
    EXPECT_LE(residentBytes(path), 1 * mib) << "the closed file stayed in the cache";
    const auto bytes = readBytes(path);
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), blocks * mib);
    EXPECT_TRUE(allBytesAre(bytes, 0x3C));
}

TEST_F(CacheBoundTest, ARunLeavesItsFillFilesOutOfTheCache) {
    FillJob job;
    setJob(job, 24, 3, FillType::Random, asOutputDirectory(directory.path()));
    RunEndedRecorder ended;
    runFillWorker(job, ended.signal());
    ASSERT_EQ(ended.calls(), 1);

    const auto names = namesIn(directory.path());
    ASSERT_EQ(names.size(), 3u);
    for (const auto& name : names) {
        EXPECT_EQ(fs::file_size(directory.path() / name), static_cast<std::uintmax_t>(24 * mib));
        EXPECT_LE(residentBytes(directory.path() / name), 1 * mib) << name;
    }
}

}  // namespace
