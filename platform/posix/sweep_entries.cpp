// The entries of the metadata sweep: many small files and directories, made, listed and
// touched as cheaply as the system allows.
#include "platform/volume_accounting.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"
#include "platform/posix/file_attributes.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

using posix::Descriptor;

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
    const std::string directory = separator == std::string::npos ? "." : bytes.substr(0, separator + 1);
    // An inode the file system writes as any new file's, with no name to write or remove.
    Descriptor file = posix::openRetryingInterrupts(directory.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (!file.valid()) return posix::lastFailure();
    kept.close();
    kept.handle_ = file.release();
    return {};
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
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(bytes.c_str()), ::closedir);
    if (!stream) {
        listing.error = SystemError{errno};
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Never through a link: lstat's view of the entry itself.
            struct stat status{};
            isDirectory = ::fstatat(::dirfd(stream.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISDIR(status.st_mode);
        }
        listing.entries.push_back(
            {posix::fromSystemBytes(entry->d_name), isDirectory, static_cast<std::uint64_t>(entry->d_ino)});
    }
    if (errno != 0) listing.error = SystemError{errno};
    return listing;
}

Result touchRecord(const KeptFile& kept, bool alternate) {
    return ::fchmod(static_cast<int>(kept.handle_), alternate ? 0640 : 0600) == 0 ? Result{}
                                                                                  : posix::lastFailure();
}

Result touchRecord(const std::wstring& path, bool alternate) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    const mode_t permissions = alternate ? 0640 : 0600;
    return ::fchmodat(AT_FDCWD, bytes.c_str(), permissions, 0) == 0 ? Result{}
                                                                    : posix::lastFailure();
}

}  // namespace platform
