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

extern char** environ;

namespace {

using namespace enginetest;
using platform::FailureKind;
using platform::Result;
using platform::SystemError;

std::string describe(SystemError error) {
    return platform::systemErrorName(error) + " (" + platform::systemErrorText(error) + ")";
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Where the volume cannot be made the test says why and skips; in CI it fails.
#define SKIP_OR_FAIL(why)                      \
    do {                                       \
        const std::string reason = (why);      \
        if (inCi()) FAIL() << reason;          \
        GTEST_SKIP() << reason;                \
    } while (false)

// Runs a program (no shell), its output and errors into `output`; answers its exit
// status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& arguments, std::string& output) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output.clear();
    char piece[512];
    ssize_t got = 0;
    while ((got = ::read(pipe[0], piece, sizeof piece)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) output.append(piece, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One mount, undone when it goes: detached lazily if something still holds it.
class Mounted {
public:
    Mounted() = default;
    ~Mounted() {
        if (target_.empty()) return;
        if (::umount2(target_.c_str(), 0) != 0) ::umount2(target_.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    // Answers why not, empty when mounted.
    std::string mount(const std::string& source, const fs::path& target, const char* type,
                      const std::string& options) {
        if (::mount(source.c_str(), target.c_str(), type, 0, options.c_str()) != 0) {
            return std::string("cannot mount ") + type + " (" + options +
                   "): " + std::strerror(errno);
        }
        target_ = target.string();
        return {};
    }

private:
    std::string target_;
};

// A loop device over an image file, detached when it goes.
class LoopDevice {
public:
    LoopDevice() = default;
    ~LoopDevice() {
        std::string ignored;
        if (!device_.empty()) runProgram({"losetup", "--detach", device_}, ignored);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    std::string attach(const fs::path& image) {
        std::string output;
        if (runProgram({"losetup", "--find", "--show", image.string()}, output) != 0) {
            return "no loop device (losetup): " + output;
        }
        while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
            output.pop_back();
        }
        device_ = output;
        return {};
    }
    const std::string& device() const { return device_; }
    // The name under /sys/fs/ext4: "loop3" for /dev/loop3.
    std::string name() const { return device_.substr(device_.find_last_of('/') + 1); }

private:
    std::string device_;
};

// An ext4 volume on a loop device whose image lives on a tmpfs of its own: the tmpfs's
// size is the device's backing store, smaller than the image where a test wants the
// device to run out. The members go in the reverse order: ext4, loop device, tmpfs.
class Ext4Volume {
public:
    // Answers why not, empty when mounted.
    std::string make(const std::string& backingSize, const std::string& imageSize,
                     const std::string& mountOptions) {
        if (!place_.valid()) return "no temporary directory";
        fs::create_directory(backingPoint());
        fs::create_directory(mountPoint());
        const std::string size = "size=" + backingSize;
        if (std::string why = backing_.mount("tmpfs", backingPoint(), "tmpfs", size);
            !why.empty()) {
            return why;
        }
        const fs::path image = backingPoint() / "ext4.img";
        std::string output;
        if (runProgram({"truncate", "-s", imageSize, image.string()}, output) != 0) {
            return "cannot make the image: " + output;
        }
        // No journal: the image stays small enough to fit where its device runs out.
        if (runProgram({"mkfs.ext4", "-q", "-F", "-O", "^has_journal", "-E", "nodiscard",
                        image.string()},
                       output) != 0) {
            return "no ext4 image (mkfs.ext4, e2fsprogs): " + output;
        }
        if (std::string why = loop_.attach(image); !why.empty()) return why;
        return volume_.mount(loop_.device(), mountPoint(), "ext4", mountOptions);
    }

    fs::path backingPoint() const { return place_.path() / "backing"; }
    fs::path mountPoint() const { return place_.path() / "volume"; }
    const LoopDevice& loop() const { return loop_; }

private:
    TemporaryDirectory place_;
    Mounted backing_;
    LoopDevice loop_;
    Mounted volume_;
};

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
