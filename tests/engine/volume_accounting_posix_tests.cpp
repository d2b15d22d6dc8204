// What a volume keeps back from writers, on real file systems: ext4's reserved clusters
// released for a moment and put back however the process ends, the space that ext4,
// XFS and root's reserve keep out of reach, and fill files that a compressing btrfs
// stores as written. Each test mounts loop images of its own, as root, and unmounts and
// detaches them however it ends; where a mount is refused it says why and skips (in CI
// it fails).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/volume_accounting.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/loop_volume.h"


namespace {

using namespace enginetest;
using namespace loopvolume;
using platform::HeldBackRelease;
using platform::UnreachedSpace;

constexpr uid_t nobody = 65534;

#define MAKE_VOLUME(volume, ...)                                                       \
    do {                                                                               \
        if (const std::string why = (volume).make(__VA_ARGS__); !why.empty()) SKIP_OR_FAIL(why); \
    } while (false)

std::string settingValue(const std::string& path) {
    std::string text;
    runProgram({"cat", path}, text);
    return text.substr(0, text.find_last_not_of("\n ") + 1);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::wstring wide(const fs::path& path) { return path.wstring(); }

std::optional<UnreachedSpace> itemOf(const std::vector<UnreachedSpace>& items,
                                     const std::string& reason) {
    for (const auto& item : items) {
        if (item.reason == reason) return item;
    }
    return std::nullopt;
}

std::int64_t totalOf(const std::vector<UnreachedSpace>& items) {
    std::int64_t total = 0;
    for (const auto& item : items) total += item.bytes;
    return total;
}

// Writes one file until the volume refuses, flushes it, and writes on with smaller
// writes until it refuses again: what the file system gave back after the flush (its
// reservations for data still in memory) is taken too.
void fillVolume(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    const std::vector<char> block(1048576, 0x5A);
    for (const std::size_t size : {block.size(), std::size_t{65536}, std::size_t{4096},
                                   std::size_t{4096}}) {
        while (::write(descriptor, block.data(), size) > 0) {
        }
        ::fsync(descriptor);
    }
    ::close(descriptor);
}

// Runs `work` in a child process as the user nobody; its exit status (-1: it did not end).
template <typename Work>
int asNobody(Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(100);
        }
        ::_exit(work());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- ext4's reserved clusters, released and put back ---

class HeldBackOnExt4 : public ::testing::Test {
protected:
    void SetUp() override {
        MAKE_VOLUME(volume_, "ext4", {"mkfs.ext4", "-q", "-F", "-E", "nodiscard"}, "64M");
        original_ = settingValue(volume_.reservedClustersSetting());
        ASSERT_NE(original_, "");
        ASSERT_NE(original_, "0") << "a volume that holds nothing back shows no release";
    }
    std::string setting() const { return settingValue(volume_.reservedClustersSetting()); }

    LoopVolume volume_;
    std::string original_;
};

TEST_F(HeldBackOnExt4, EngageReleasesWithARecordAndRestorePutsBack) {
    platform::RunGuardian guardian;
    HeldBackRelease release;
    ASSERT_TRUE(release.engage(wide(volume_.mountPoint()), guardian));
    EXPECT_TRUE(guardian.started()) << "no release without a guardian";
    EXPECT_TRUE(release.engaged());
    EXPECT_EQ(setting(), "0");
    ASSERT_TRUE(exists(volume_.heldBackRecord()));
    std::string record;
    runProgram({"cat", volume_.heldBackRecord()}, record);
    EXPECT_NE(record.find(original_), std::string::npos) << record;
    EXPECT_NE(record.find(std::to_string(::getpid())), std::string::npos) << record;

    ASSERT_TRUE(release.restore());
    EXPECT_FALSE(release.engaged());
    EXPECT_EQ(setting(), original_);
    EXPECT_FALSE(exists(volume_.heldBackRecord()));
    EXPECT_TRUE(release.restore()) << "a second restore has nothing to do";
    EXPECT_EQ(setting(), original_);
}

TEST_F(HeldBackOnExt4, TheEndOfTheReleasePutsBack) {
    platform::RunGuardian guardian;
    {
        HeldBackRelease release;
        ASSERT_TRUE(release.engage(wide(volume_.mountPoint()), guardian));
        ASSERT_EQ(setting(), "0");
    }
    EXPECT_EQ(setting(), original_);
    EXPECT_FALSE(exists(volume_.heldBackRecord()));
}

// A child process, a group of its own with its guardian, that has released the volume's
// held-back space and waits to be killed; its process identifier once it has.
pid_t releaseInAChild(const fs::path& volume) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::setpgid(0, 0);
        platform::RunGuardian guardian;
        HeldBackRelease release;
        const char answer = release.engage(wide(volume), guardian) ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    const ssize_t got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    if (got == 1 && answer == 'y') return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

void killAndWait(pid_t target) {
    ::kill(target, SIGKILL);
    const pid_t child = target < 0 ? -target : target;
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A process killed while the space is released: its guardian puts the setting back at
// once. While it lives nobody else releases the same volume (whose "original" would be
// its 0). Should its guardian be killed with it, the setting stays 0 with its record,
// and the next run's repair, finding the record's lock free, puts the volume's own
// value back.
TEST_F(HeldBackOnExt4, AKilledReleaseIsPutBackByItsGuardianOrTheNextRun) {
    for (const bool guardianKilledToo : {false, true}) {
        SCOPED_TRACE(guardianKilledToo ? "the guardian killed too" : "the guardian alive");
        const pid_t child = releaseInAChild(volume_.mountPoint());
        ASSERT_GT(child, 0);
        {
            platform::RunGuardian guardian;
            HeldBackRelease second;
            const auto refused = second.engage(wide(volume_.mountPoint()), guardian);
            EXPECT_FALSE(refused);
            EXPECT_EQ(refused.error().code, EBUSY);
        }
        killAndWait(guardianKilledToo ? -child : child);
        if (!guardianKilledToo) {
            EXPECT_TRUE(pollUntil([this] { return setting() == original_; }));
            EXPECT_TRUE(pollUntil([this] { return !exists(volume_.heldBackRecord()); }));
            EXPECT_TRUE(platform::repairHeldBackSpace().empty());
            continue;
        }
        EXPECT_EQ(setting(), "0");
        EXPECT_TRUE(exists(volume_.heldBackRecord()));
        EXPECT_EQ(platform::repairHeldBackSpace(),
                  std::vector<std::string>{volume_.reservedClustersSetting()});
        EXPECT_EQ(setting(), original_);
        EXPECT_FALSE(exists(volume_.heldBackRecord()));
    }
}

// A killed release's record outlives its volume's mount. Mounted again, the volume has
// its default back, and a volume mounted on the same device has its own: the value the
// killed run read is neither's, and the next run drops the record unapplied.
TEST_F(HeldBackOnExt4, ARecordOfAnEarlierMountPutsNothingBack) {
    // The administrator's own value, unlike the default, so that a put-back shows.
    const std::string adjusted = std::to_string(std::stoll(original_) + 100);
    std::string output;
    ASSERT_EQ(runProgram({"sh", "-c", "echo " + adjusted + " > " + volume_.reservedClustersSetting()},
                         output), 0) << output;
    const pid_t child = releaseInAChild(volume_.mountPoint());
    ASSERT_GT(child, 0);
    // The killed run's lock, taken over until the repair below: a run of another test
    // beside this one would put the setting back first.
    const int recordLock = ::open(volume_.heldBackRecord().c_str(), O_RDONLY | O_CLOEXEC);
    killAndWait(-child);
    ASSERT_GE(recordLock, 0);
    ASSERT_EQ(::flock(recordLock, LOCK_EX), 0);
    ASSERT_EQ(setting(), "0");
    volume_.unmount();
    if (const std::string why = volume_.mountAgain(); !why.empty()) FAIL() << why;
    ASSERT_EQ(setting(), original_);
    ASSERT_TRUE(exists(volume_.heldBackRecord()));

    ::close(recordLock);
    EXPECT_TRUE(platform::repairHeldBackSpace().empty());
    EXPECT_EQ(setting(), original_);
    EXPECT_FALSE(exists(volume_.heldBackRecord()));
}

TEST_F(HeldBackOnExt4, OnlyTheAdministratorReleasesAndOnlyOnExt4) {
    const fs::path volume = volume_.mountPoint();
    EXPECT_EQ(asNobody([&volume] {
                  platform::RunGuardian guardian;
                  HeldBackRelease release;
                  const auto answer = release.engage(wide(volume), guardian);
                  return answer ? 0 : answer.error().code;
              }),
              EACCES);
    EXPECT_EQ(setting(), original_);

    platform::RunGuardian guardian;
    HeldBackRelease release;
    const auto elsewhere = release.engage(L"/dev/shm", guardian);  // tmpfs
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().code, ENOTSUP);
    EXPECT_FALSE(release.engaged());
}

// --- the space no write reaches ---

std::int64_t statfsFreeBytes(const fs::path& path) {
    struct statvfs status{};
    if (::statvfs(path.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.f_bfree) * static_cast<std::int64_t>(status.f_frsize);
}

// ext4 names its held-back clusters at their size, whatever its block size, for the
// administrator to release; they are among statfs's free blocks, and counted once. Once
// released they are no longer kept back.
TEST(UnreachedSpace, Ext4NamesItsReservedClustersAtTheirSize) {
    for (const char* blockSize : {"1024", "4096"}) {
        SCOPED_TRACE(std::string("block size ") + blockSize);
        LoopVolume volume;
        MAKE_VOLUME(volume, "ext4", {"mkfs.ext4", "-q", "-F", "-b", blockSize}, "64M");
        const auto clusters = std::stoll(settingValue(volume.reservedClustersSetting()));
        const auto items = platform::unreachedSpace(wide(volume.mountPoint()));
        const auto held = itemOf(items, "held back by ext4");
        ASSERT_TRUE(held);
        EXPECT_EQ(held->bytes, clusters * std::stoll(blockSize));
        EXPECT_TRUE(held->releasable);
        EXPECT_EQ(totalOf(items), statfsFreeBytes(volume.mountPoint()));

        platform::RunGuardian guardian;
        HeldBackRelease release;
        ASSERT_TRUE(release.engage(wide(volume.mountPoint()), guardian));
        EXPECT_FALSE(itemOf(platform::unreachedSpace(wide(volume.mountPoint())),
                            "held back by ext4"));
    }
}

// A normal user's writes end where root's reserve begins: on ext4 the reserve is named
// as kept for the administrator, to the block, and ext4's clusters as nothing this user
// releases. btrfs keeps no such reserve: what it still calls free (its metadata's room)
// is refused to every writer alike.
TEST(UnreachedSpace, ANormalUserIsToldOfRootsReserveWhereThereIsOne) {
    struct Case {
        const char* type;
        std::vector<std::string> makeFs;
        const char* size;
        bool rootReserve;
    };
    const Case cases[] = {
        {"ext4", {"mkfs.ext4", "-q", "-F", "-m", "5"}, "64M", true},
        {"btrfs", {"mkfs.btrfs", "-q", "-f"}, "256M", false},
    };
    // What the child saw, past its end: bytes kept for the administrator, refused and
    // held back by ext4 (-1: no such item), and whether ext4's clusters were called
    // releasable.
    constexpr std::size_t seenSize = 4 * sizeof(std::int64_t);
    auto* seen = static_cast<std::int64_t*>(
        ::mmap(nullptr, seenSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(seen, MAP_FAILED);
    const std::unique_ptr<std::int64_t, void (*)(std::int64_t*)> unmap(
        seen, [](std::int64_t* shared) { ::munmap(shared, seenSize); });
    for (const Case& each : cases) {
        SCOPED_TRACE(each.type);
        LoopVolume volume;
        MAKE_VOLUME(volume, each.type, each.makeFs, each.size);
        const fs::path folder = volume.mountPoint() / "user";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
        ASSERT_EQ(asNobody([&] {
                      fillVolume(folder / "fill");
                      const auto items = platform::unreachedSpace(wide(folder));
                      const auto kept = itemOf(items, "kept for the administrator");
                      const auto refused = itemOf(items, "refused by the file system");
                      const auto held = itemOf(items, "held back by ext4");
                      seen[0] = kept ? kept->bytes : -1;
                      seen[1] = refused ? refused->bytes : -1;
                      seen[2] = held ? held->releasable : -1;
                      seen[3] = held ? held->bytes : -1;
                      return 0;
                  }),
                  0);
        struct statvfs status{};
        ASSERT_EQ(::statvfs(folder.c_str(), &status), 0);
        const auto unit = static_cast<std::int64_t>(status.f_frsize);
        if (each.rootReserve) {
            std::string superblock;
            ASSERT_EQ(runProgram({"tune2fs", "-l", volume.image().string()}, superblock), 0);
            const auto field = [&superblock](const std::string& name) {
                const auto at = superblock.find(name + ":");
                return at == std::string::npos ? -1
                                               : std::stoll(superblock.substr(at + name.size() + 1));
            };
            EXPECT_EQ(seen[0], field("Reserved block count") * field("Block size"));
            EXPECT_EQ(seen[2], 0);
            EXPECT_EQ(seen[0] + seen[1] + seen[3], static_cast<std::int64_t>(status.f_bfree) * unit)
                << "each free block is named once";
        } else {
            EXPECT_EQ(seen[0], -1);
            EXPECT_GT(status.f_bfree, status.f_bavail) << "btrfs calls more free than it gives";
            EXPECT_NEAR(static_cast<double>(seen[1]),
                        static_cast<double>(static_cast<std::int64_t>(status.f_bfree) * unit),
                        static_cast<double>(mib));
        }
    }
}

// Of a full XFS, the free blocks the file system keeps for its trees are what no write
// reached: all that is named unreached is what the unmounted image holds free, to the
// MiB. A normal user is told the same.
TEST(UnreachedSpace, XfsNamesTheFreeBlocksItKeeps) {
    LoopVolume volume;
    MAKE_VOLUME(volume, "xfs", {"mkfs.xfs", "-q", "-f"}, "320M");
    const fs::path folder = volume.mountPoint() / "user";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    fillVolume(folder / "fill");
    const auto items = platform::unreachedSpace(wide(folder));
    const auto kept = itemOf(items, "kept by XFS for its own trees");
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->bytes, 4 * mib);
    EXPECT_FALSE(kept->releasable);

    const int seenByUser = asNobody([&folder] {
        const auto user = itemOf(platform::unreachedSpace(wide(folder)),
                                 "kept by XFS for its own trees");
        return user ? static_cast<int>(user->bytes / mib) : 255;
    });
    EXPECT_NEAR(seenByUser, kept->bytes / mib, 1);

    volume.unmount();
    std::string output;
    ASSERT_EQ(runProgram({"xfs_db", "-r", "-c", "sb 0", "-c", "print blocksize", "-c",
                          "freesp -s", volume.image().string()},
                         output),
              0)
        << output;
    const auto number = [&output](const std::string& label) {
        const auto at = output.find(label);
        return at == std::string::npos ? -1 : std::stoll(output.substr(at + label.size()));
    };
    const std::int64_t freeOnImage = number("total free blocks ") * number("blocksize = ");
    ASSERT_GT(freeOnImage, 0) << output;
    EXPECT_NEAR(static_cast<double>(totalOf(items)), static_cast<double>(freeOnImage),
                static_cast<double>(mib))
        << output;
}

// --- fill files stored as written ---

bool extentsCompressed(int descriptor) {
    constexpr unsigned extents = 512;
    std::vector<unsigned char> buffer(sizeof(fiemap) + extents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = extents;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    if (::ioctl(descriptor, FS_IOC_FIEMAP, map) != 0) return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_ENCODED) != 0) return true;
    }
    return false;
}

// Writes 64 MiB of zeros to a new fill file, asked to be stored as written or not;
// answers whether the volume stored any of it compressed.
bool zerosStoredCompressed(const fs::path& path, bool uncompressed) {
    platform::FillFile file;
    if (!file.createNew(wide(path))) return false;
    if (uncompressed) {
        EXPECT_TRUE(file.storeUncompressed());
    }
    const std::vector<unsigned char> zeros(1048576, 0);
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(file.write(zeros.data(), zeros.size()));
    EXPECT_TRUE(file.close());
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool compressed = extentsCompressed(descriptor);
    ::close(descriptor);
    return compressed;
}

TEST(StoreUncompressed, ACompressingBtrfsStoresTheFillFileAsWritten) {
    LoopVolume volume;
    MAKE_VOLUME(volume, "btrfs", {"mkfs.btrfs", "-q", "-f"}, "256M", "compress-force=zstd");
    const fs::path as = volume.mountPoint() / "as-written";
    EXPECT_FALSE(zerosStoredCompressed(as, true));
    EXPECT_TRUE(zerosStoredCompressed(volume.mountPoint() / "compressed", false))
        << "without the attribute the volume compresses the zeros";

    const int descriptor = ::open(as.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    ASSERT_EQ(::ioctl(descriptor, FS_IOC_GETFLAGS, &flags), 0);
    ::close(descriptor);
    EXPECT_NE(flags & FS_NOCOW_FL, 0);
}

// Where the file system has no such attribute the answer is yes all the same; and each
// volume's count of the files it can still take, where it keeps one.
TEST(StoreUncompressed, OtherFileSystemsAnswerYesAndCountTheirFreeEntries) {
    struct Case {
        const char* type;
        std::vector<std::string> makeFs;
        bool countsEntries;
    };
    const Case cases[] = {
        {"ext4", {"mkfs.ext4", "-q", "-F"}, true},
        {"xfs", {"mkfs.xfs", "-q", "-f"}, true},
        {"btrfs", {"mkfs.btrfs", "-q", "-f"}, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.type);
        LoopVolume volume;
        MAKE_VOLUME(volume, each.type, each.makeFs, "320M");
        platform::FillFile file;
        ASSERT_TRUE(file.createNew(wide(volume.mountPoint() / "fill")));
        EXPECT_TRUE(file.storeUncompressed());
        EXPECT_TRUE(file.close());
        const auto space = platform::volumeSpace(wide(volume.mountPoint()));
        ASSERT_TRUE(space);
        struct statvfs status{};
        ASSERT_EQ(::statvfs(volume.mountPoint().c_str(), &status), 0);
        if (each.countsEntries) {
            EXPECT_GT(space->freeEntries, 0);
            EXPECT_NEAR(static_cast<double>(space->freeEntries), static_cast<double>(status.f_ffree), 64);
        } else {
            EXPECT_EQ(space->freeEntries, -1);
        }
    }
    TemporaryDirectory memory("/dev/shm");
    ASSERT_TRUE(memory.valid());
    platform::FillFile file;
    ASSERT_TRUE(file.createNew(wide(memory.path() / "fill")));
    EXPECT_TRUE(file.storeUncompressed());
}

}  // namespace
