// The entries of the metadata sweep: many small files and directories, made, listed and
// touched as cheaply as the system allows.
#include "platform/volume_accounting.h"

#include "platform/kept_file_handle.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <xfs/xfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

using posix::Descriptor;

// With O_EXCL only a new file is made, mode 0600, and a taken name fails. Short writes are
// continued and EINTR is retried. The result of close is checked, so a failure it reports is
// returned too.
Result createSmallFile(const std::wstring& path, const void* data, std::size_t size) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    Descriptor file = posix::openRetryingInterrupts(
        bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file.valid()) return posix::lastFailure();
    const auto* from = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(file.get(), from, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return posix::lastFailure();
        }
        from += written;
        size -= static_cast<std::size_t>(written);
    }
    return file.close() == 0 ? Result{} : posix::lastFailure();
}

Result createUnnamedEntry(const std::wstring& path, KeptFile& kept) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    const std::size_t separator = bytes.rfind('/');
    // The directory keeps its trailing slash, so "/a/b/f" gives "/a/b/", and a bare name gives
    // ".". The file's own name is not used.
    const std::string directory = separator == std::string::npos ? "." : bytes.substr(0, separator + 1);
    // An inode the file system writes as any new file's, with no name to write or remove.
    Descriptor file = posix::openRetryingInterrupts(directory.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (!file.valid()) return posix::lastFailure();
    // The descriptor now belongs to kept; the local Descriptor no longer closes it.
    KeptFileHandle::adopt(kept, file.release());
    return {};
}

SweepEntryForm sweepEntryForm(const std::wstring& directory) {
    const Descriptor handle = posix::openDirectory(directory);
    struct statfs kind{};
    // A directory that cannot be opened or is not on XFS gets the default form.
    if (!handle.valid() || ::fstatfs(handle.get(), &kind) != 0 || kind.f_type != XFS_SUPER_MAGIC) {
        return {};
    }
    // The inline room: the inode less its core (176 bytes from version 5 on, 100 before).
    struct xfs_fsop_geom geometry{};
    // The volume is XFS but its geometry cannot be read, so it has no inline room. For example, on
    // a version-5 volume with 512-byte inodes the room is 512 - 176 = 336 bytes.
    if (::ioctl(handle.get(), XFS_IOC_FSGEOMETRY, &geometry) != 0) return {true, 0};
    const std::size_t core = (geometry.flags & XFS_FSOP_GEOM_FLAGS_V5SB) != 0 ? 176 : 100;
    return {true, geometry.inodesize > core ? geometry.inodesize - core : 0};
}

Result createSweepLink(const std::wstring& path, std::size_t bytes) {
    std::string name;
    if (!posix::toSystemBytes(path, name)) return posix::unnamablePath();
    // The link's target is `bytes` copies of 'x', so its length alone decides whether it fits in
    // the inode. A taken name makes symlink fail.
    const std::string target(bytes, 'x');
    return ::symlink(target.c_str(), name.c_str()) == 0 ? Result{} : posix::lastFailure();
}

Result spreadSubdirectories(const std::wstring& directory) {
    const Descriptor handle = posix::openDirectory(directory);
    if (!handle.valid()) return posix::lastFailure();
    // File systems without the attribute place directories their own way.
    return posix::addFileAttribute(handle.get(), FS_TOPDIR_FL);
}

DirectoryListing listDirectory(const std::wstring& directory) {
    DirectoryListing listing;
    std::string bytes;
    if (!posix::toSystemBytes(directory, bytes)) {
        listing.error = SystemError{EINVAL};
        return listing;
    }
    // The stream is closed on every return.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(bytes.c_str()), ::closedir);
    if (!stream) {
        listing.error = SystemError{errno};
        return listing;
    }
    for (;;) {
        // errno is cleared before each readdir. A null result with errno still 0 is the end of the
        // stream, while a set errno is a read error, checked after the loop.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems give no type in the entry; only then is the entry looked up.
        if (entry->d_type == DT_UNKNOWN) {
            // Never through a link: lstat's view of the entry itself.
            struct stat status{};
            isDirectory = ::fstatat(::dirfd(stream.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(status.st_mode);
        }
        listing.entries.push_back(
            {posix::fromSystemBytes(entry->d_name), isDirectory, static_cast<std::uint64_t>(entry->d_ino)});
    }
    // Entries listed before a read error are kept together with the error.
    if (errno != 0) listing.error = SystemError{errno};
    return listing;
}

namespace {

// Two moments long past, one way or the other.
const struct timespec* recordTimes(bool alternate) {
    // The two pairs differ by one second and set access and modification times alike, so
    // alternating calls always change the recorded times.
    static const struct timespec one[2] = {{1000000000, 0}, {1000000000, 0}};
    static const struct timespec other[2] = {{1000000001, 0}, {1000000001, 0}};
    return alternate ? one : other;
}

}  // namespace

Result touchRecord(const KeptFile& kept, bool alternate) {
    // The times are set on the kept descriptor itself, with no path lookup.
    return ::futimens(static_cast<int>(KeptFileHandle::of(kept)), recordTimes(alternate)) == 0 ? Result{}
                                                                                   : posix::lastFailure();
}

Result touchRecord(const std::wstring& path, bool alternate) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    // For a link, the link's own times change, not its target's.
    return ::utimensat(AT_FDCWD, bytes.c_str(), recordTimes(alternate), AT_SYMLINK_NOFOLLOW) == 0
               ? Result{}
               : posix::lastFailure();
}

}  // namespace platform
