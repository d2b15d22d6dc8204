// Where a volume's free inodes that were ever in use lie (Linux): ext4's group
// descriptors read through libext2fs from the block device, XFS's inode chunks through
// XFS_IOC_INUMBERS; the volume's root and an entry's inode number.
#include "platform/volume_accounting.h"

#include "platform/posix/block_device.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/utf8.h"

#include <ext2fs/ext2fs.h>
#include <xfs/xfs.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

// The free inodes of group `group` that may hold old content: none of a group whose
// inodes were never handed out; all of one whose inode table was never zeroed (it holds
// what the device held before); else those below its never-used end.
std::int64_t onceUsedFree(ext2_filsys volume, dgrp_t group) {
    if (ext2fs_bg_flags_test(volume, group, EXT2_BG_INODE_UNINIT)) return 0;
    const std::int64_t free = ext2fs_bg_free_inodes_count(volume, group);
    if (!ext2fs_bg_flags_test(volume, group, EXT2_BG_INODE_ZEROED)) return free;
    return std::max<std::int64_t>(0, free - ext2fs_bg_itable_unused(volume, group));
}

std::optional<OnceUsedInodes> ext4OnceUsed(const std::string& device) {
    ext2_filsys volume = nullptr;
    // Read only, as it is now: the file system's own buffers of its descriptors are the
    // block device's cache, which these reads go through.
    if (ext2fs_open2(device.c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_SKIP_MMP, 0, 0,
                     unix_io_manager, &volume) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<struct struct_ext2_filsys, errcode_t (*)(ext2_filsys)> open(volume, ext2fs_close);
    // Without descriptor checksums the never-used counts are not kept.
    if (!ext2fs_has_group_desc_csum(volume)) return std::nullopt;
    const dgrp_t groups = volume->group_desc_count;
    const dgrp_t perFlex = ext2fs_has_feature_flex_bg(volume->super)
                               ? dgrp_t{1} << volume->super->s_log_groups_per_flex
                               : 1;
    OnceUsedInodes found;
    found.inodesPerFlexGroup = static_cast<std::int64_t>(volume->super->s_inodes_per_group) * perFlex;
    for (dgrp_t first = 0; first < groups; first += perFlex) {
        const dgrp_t end = std::min<dgrp_t>(groups, first + perFlex);
        std::int64_t files = 0, before = 0;
        for (dgrp_t group = first; group < end; ++group) {
            if (const std::int64_t once = onceUsedFree(volume, group); once > 0) files = before + once;
            before += ext2fs_bg_free_inodes_count(volume, group);
        }
        found.filesPerFlexGroup.push_back(files);
    }
    return found;
}

std::optional<OnceUsedInodes> xfsOnceUsed(int directory) {
    constexpr std::uint32_t chunksPerCall = 1024;
    std::vector<unsigned char> buffer(XFS_INUMBERS_REQ_SIZE(chunksPerCall));
    auto* request = reinterpret_cast<xfs_inumbers_req*>(buffer.data());
    OnceUsedInodes found;
    found.freeInAllocatedChunks = 0;
    for (;;) {
        request->hdr.icount = chunksPerCall;
        if (::ioctl(directory, XFS_IOC_INUMBERS, request) != 0) return std::nullopt;
        if (request->hdr.ocount == 0) return found;
        for (std::uint32_t chunk = 0; chunk < request->hdr.ocount; ++chunk) {
            found.freeInAllocatedChunks += 64 - std::popcount(request->inumbers[chunk].xi_allocmask);
        }
    }
}

}  // namespace

std::optional<OnceUsedInodes> onceUsedInodes(const std::wstring& directory) {
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return std::nullopt;
    const posix::Descriptor handle = posix::openDirectory(directory);
    struct statfs kind{};
    if (!handle.valid() || ::fstatfs(handle.get(), &kind) != 0) return std::nullopt;
    if (kind.f_type == XFS_SUPER_MAGIC) return xfsOnceUsed(handle.get());
    if (kind.f_type != EXT4_SUPER_MAGIC) return std::nullopt;
    const std::string device = posix::blockDeviceName(path);
    if (device.empty()) return std::nullopt;
    return ext4OnceUsed("/dev/" + device);
}

std::wstring volumeRoot(const std::wstring& directory) {
    std::string path;
    struct stat here{};
    if (!posix::toSystemBytes(directory, path) || ::stat(path.c_str(), &here) != 0) return directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (;;) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/") break;
        const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        struct stat above{};
        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
        path = parent;
    }
    return posix::fromSystemBytes(path.c_str());
}

std::optional<std::uint64_t> entryNumber(const std::wstring& path) {
    std::string bytes;
    struct stat status{};
    if (!posix::toSystemBytes(path, bytes) || ::lstat(bytes.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_ino);
}

}  // namespace platform
