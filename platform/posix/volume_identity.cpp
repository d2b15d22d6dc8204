// Which volume a path lies on (Linux): the mount table, the block device, the UUID the
// file system gives (FS_IOC_GETFSUUID) or, where it gives none, the system's own list of
// volumes by UUID.
#include "platform/volume_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/posix/block_device.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/utf8.h"

#if defined(__linux__) && !defined(FS_IOC_GETFSUUID)
// Since Linux 6.5; older headers lack it.
struct fsuuid2 {
    std::uint8_t len;
    std::uint8_t uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace platform {

namespace {

std::string uuidText(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (length == 16 && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// The name under /dev/disk/by-uuid of the block device `device`.
std::string uuidListedFor(dev_t device) {
    const char* const folder = "/dev/disk/by-uuid";
    DIR* listing = ::opendir(folder);
    if (!listing) return {};
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        struct stat status{};
        const std::string link = std::string(folder) + "/" + entry->d_name;
        if (::stat(link.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == device) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace

VolumeIdentity volumeIdentity(const std::wstring& path) {
    VolumeIdentity identity;
    std::string bytes;
    struct stat status{};
    if (!posix::toSystemBytes(path, bytes) || ::stat(bytes.c_str(), &status) != 0) return identity;
    const std::optional<posix::MountEntry> mount = posix::mountOf(bytes, status.st_dev);
    if (mount) identity.fileSystem = mount->fileSystem;
    // The device the file system lies on: the block device of its files' device number,
    // or the one a FUSE file system names as its source.
    dev_t device = status.st_dev;
    struct stat node{};
    const std::string name = posix::blockDeviceName(bytes);
    if (!name.empty() && ::stat(("/dev/" + name).c_str(), &node) == 0 && S_ISBLK(node.st_mode)) {
        identity.device = posix::fromSystemBytes("/dev/" + name);
    } else if (mount && !mount->source.empty() && mount->source[0] == '/' &&
               ::stat(mount->source.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) {
        identity.device = posix::fromSystemBytes(mount->source);
        device = node.st_rdev;
    }
#ifdef __linux__
    const posix::Descriptor opened = posix::openRetryingInterrupts(bytes.c_str(), O_RDONLY);
    fsuuid2 given{};
    given.len = sizeof given.uuid;
    if (opened.valid() && ::ioctl(opened.get(), FS_IOC_GETFSUUID, &given) == 0 && given.len > 0 &&
        given.len <= sizeof given.uuid) {
        identity.uuid = uuidText(given.uuid, given.len);
    }
#endif
    if (identity.uuid.empty() && !identity.device.empty()) identity.uuid = uuidListedFor(device);
    return identity;
}

}  // namespace platform
