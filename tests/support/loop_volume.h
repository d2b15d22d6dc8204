// Volumes of their own for tests that run as root: mounts, loop devices and small ext4
// volumes, each undone when it goes, however the test ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/engine_test_support.h"

extern char** environ;

namespace loopvolume {

using enginetest::TemporaryDirectory;
namespace fs = std::filesystem;

inline bool inCi() {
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
inline int runProgram(const std::vector<std::string>& arguments, std::string& output) {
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
                     const std::string& mountOptions,
                     const std::vector<std::string>& features = {"-O", "^has_journal"}) {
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
        // By default no journal: the image stays small enough to fit where its device
        // runs out.
        std::vector<std::string> mkfs{"mkfs.ext4", "-q", "-F", "-E", "nodiscard"};
        mkfs.insert(mkfs.end(), features.begin(), features.end());
        mkfs.push_back(image.string());
        if (runProgram(mkfs, output) != 0) {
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

// A file system on a loop image of its own, mounted; unmounted and detached when it goes.
class LoopVolume {
public:
    LoopVolume() = default;
    ~LoopVolume() {
        unmount();
        std::string ignored;
        if (!device_.empty()) runProgram({"losetup", "--detach", device_}, ignored);
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    // mkfs (`makeFs` with its options, the image last), then the mount; answers why
    // not, empty when mounted.
    std::string make(const char* type, std::vector<std::string> makeFs, const std::string& size,
                     const std::string& options = {}) {
        if (!place_.valid()) return "no temporary directory";
        fs::create_directory(mountPoint());
        std::string output;
        if (runProgram({"truncate", "-s", size, image().string()}, output) != 0) {
            return "cannot make the image: " + output;
        }
        makeFs.push_back(image().string());
        if (runProgram(makeFs, output) != 0) return "no " + std::string(type) + " image: " + output;
        if (runProgram({"losetup", "--find", "--show", image().string()}, output) != 0) {
            return "no loop device (losetup): " + output;
        }
        device_ = output.substr(0, output.find_last_not_of("\n ") + 1);
        type_ = type;
        options_ = options;
        return mountAgain();
    }

    // Mounts the device again (after unmount()); answers why not, empty when mounted.
    std::string mountAgain() {
        if (::mount(device_.c_str(), mountPoint().c_str(), type_.c_str(), 0, options_.c_str()) != 0) {
            return "cannot mount " + type_ + " (" + options_ + "): " + std::strerror(errno);
        }
        mounted_ = true;
        return {};
    }

    void unmount() {
        if (!mounted_) return;
        if (::umount2(mountPoint().c_str(), 0) != 0) ::umount2(mountPoint().c_str(), MNT_DETACH);
        mounted_ = false;
    }

    fs::path image() const { return place_.path() / "volume.img"; }
    fs::path mountPoint() const { return place_.path() / "volume"; }
    // The kernel's name of the device: "loop3".
    std::string deviceName() const { return device_.substr(device_.find_last_of('/') + 1); }
    std::string reservedClustersSetting() const {
        return "/sys/fs/ext4/" + deviceName() + "/reserved_clusters";
    }
    std::string heldBackRecord() const { return "/run/vellumite/held-back-" + deviceName(); }

private:
    TemporaryDirectory place_;
    std::string device_;
    std::string type_;
    std::string options_;
    bool mounted_ = false;
};

}  // namespace loopvolume
