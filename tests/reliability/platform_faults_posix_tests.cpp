// The fill file on volumes that fail for real: a small tmpfs that fills up, an ext4
// that turns read-only or shuts down in the middle of a file, and an ext4 whose
// device runs out of backing store (thin provisioning: the loop device's image lives on
// a tmpfs too small for it), where every write is taken and the flush fails. Each test
// mounts what it needs, as root, and unmounts and detaches it however it ends; where a
// mount is refused it says why and skips (in CI it fails).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/loop_volume.h"

namespace {

using namespace enginetest;
using namespace loopvolume;
using platform::FailureKind;
using platform::Result;
using platform::SystemError;

std::string describe(SystemError error) {
    return platform::systemErrorName(error) + " (" + platform::systemErrorText(error) + ")";
}

std::int64_t freeBytes(const fs::path& path) {
    struct statvfs status{};
    if (::statvfs(path.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

const std::vector<unsigned char>& block() {
    static const std::vector<unsigned char> bytes(fillBlockSize, 0x6D);
    return bytes;
}

TEST(PlatformFaults, AFullVolumeRefusesAWriteAndTheFileHoldsWholeWritesOnly) {
    TemporaryDirectory place;
    ASSERT_TRUE(place.valid());
    Mounted small;
    // Two blocks and a part of a third fit.
    if (const std::string why = small.mount("tmpfs", place.path(), "tmpfs", "size=2600k");
        !why.empty()) {
        SKIP_OR_FAIL(why);
    }
    const fs::path path = place.path() / "fill";
    platform::FillFile file;
    ASSERT_TRUE(file.createOrEmpty(path.wstring()));
    Result refused;
    int taken = 0;
    while (taken < 8 && (refused = file.write(block().data(), block().size()))) ++taken;
    EXPECT_EQ(taken, 2);
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_EQ(refused.error().code, ENOSPC) << describe(refused.error());
    EXPECT_EQ(platform::failureKindOf(refused.error()), FailureKind::VolumeFull);
    EXPECT_EQ(file.bytesWritten(), 2 * mib);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), 2 * mib);
    const Result closed = file.close();
    EXPECT_TRUE(closed) << describe(closed.error());
}

// The volume fails in the middle of a file: the next write answers the medium's
// failure, not a full volume, and the file keeps the whole writes before it.
TEST(PlatformFaults, AVolumeThatFailsMidFileRefusesAsAFailedMedium) {
    struct Case {
        const char* what;
        int expected;
        // Breaks the mounted volume; answers why not, empty when done.
        std::string (*breakVolume)(const Ext4Volume& volume);
    };
    const Case cases[] = {
        {"an error turns it read-only", EROFS,
         [](const Ext4Volume& volume) -> std::string {
             // As when the kernel finds an error on the device (errors=remount-ro).
             std::ofstream trigger("/sys/fs/ext4/" + volume.loop().name() + "/trigger_fs_error");
             trigger << "a test's error\n";
             trigger.flush();
             return trigger ? "" : "no trigger_fs_error for " + volume.loop().name();
         }},
        {"it is shut down", EIO,
         [](const Ext4Volume& volume) -> std::string {
             // The shut-down of a file system that lost its device (ext4's and XFS's
             // "going down" ioctl), without flushing its log.
             constexpr unsigned long goingDown = _IOR('X', 125, std::uint32_t);
             std::uint32_t noLogFlush = 2;
             const int directory = ::open(volume.mountPoint().c_str(), O_RDONLY | O_CLOEXEC);
             const bool down = directory >= 0 && ::ioctl(directory, goingDown, &noLogFlush) == 0;
             const std::string why =
                 down ? "" : std::string("cannot shut down: ") + std::strerror(errno);
             if (directory >= 0) ::close(directory);
             return why;
         }},
    };
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.what);
        Ext4Volume volume;
        if (const std::string why = volume.make("48m", "32M", "errors=remount-ro"); !why.empty()) {
            SKIP_OR_FAIL(why);
        }
        platform::FillFile file;
        const fs::path path = volume.mountPoint() / "fill";
        ASSERT_TRUE(file.createOrEmpty(path.wstring()));
        ASSERT_TRUE(file.write(block().data(), block().size()));
        ASSERT_TRUE(file.write(block().data(), block().size()));
        if (const std::string why = fault.breakVolume(volume); !why.empty()) SKIP_OR_FAIL(why);
        const Result refused = file.write(block().data(), block().size());
        EXPECT_FALSE(static_cast<bool>(refused));
        EXPECT_EQ(refused.error().code, fault.expected) << describe(refused.error());
        EXPECT_EQ(platform::failureKindOf(refused.error()), FailureKind::MediumFailed);
        EXPECT_EQ(file.bytesWritten(), 2 * mib);
        static_cast<void>(file.close());  // whatever the broken volume says of it
    }
}

// A thin-provisioned device: the file system has room and takes every write into the
// cache, but its device cannot store them; the loss shows when the data is written
// out. The close tells it, also where the writing out during the run met it first
// (the system tells a loss once, to whoever waits for it) and the device has room
// again by the time the file is closed.
TEST(PlatformFaults, AFileWhoseFlushFailedDoesNotCloseAsWhole) {
    struct Case {
        const char* what;
        bool paced;
        bool roomAgainBeforeTheClose;
    };
    const Case cases[] = {
        {"the close's flush meets the loss", false, false},
        {"the writing out during the run met it first", true, true},
    };
    for (const Case& thin : cases) {
        SCOPED_TRACE(thin.what);
        Ext4Volume volume;
        if (const std::string why = volume.make("8m", "64M", ""); !why.empty()) SKIP_OR_FAIL(why);
        // Ballast on the backing store leaves the device room for about one block.
        const fs::path ballast = volume.backingPoint() / "ballast";
        const std::int64_t room = freeBytes(volume.backingPoint());
        ASSERT_GT(room, 2 * mib);
        writeBytes(ballast, std::vector<unsigned char>(static_cast<std::size_t>(room - mib), 0));
        ASSERT_LT(freeBytes(volume.backingPoint()), 2 * mib);

        platform::FillFile file;
        const fs::path path = volume.mountPoint() / "fill";
        ASSERT_TRUE(file.createOrEmpty(path.wstring()));
        for (int written = 0; written < 4; ++written) {
            // The file system has room: the writes themselves are taken.
            ASSERT_TRUE(file.write(block().data(), block().size())) << written;
            if (thin.paced) file.paceWriteback();
        }
        if (thin.roomAgainBeforeTheClose) {
            fs::remove(ballast);
            for (int written = 0; written < 2; ++written) {
                ASSERT_TRUE(file.write(block().data(), block().size()));
                file.paceWriteback();
            }
        }
        const Result closed = file.close();
        EXPECT_FALSE(static_cast<bool>(closed)) << "a file whose data was lost closed as whole";
        EXPECT_TRUE(closed.error().code == EIO || closed.error().code == ENOSPC)
            << describe(closed.error());
        EXPECT_FALSE(file.isOpen());
    }
}

}  // namespace
