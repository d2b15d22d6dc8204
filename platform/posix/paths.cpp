// Paths on POSIX and the entries they name: the separator, looking an entry up, making
// and removing one, and the space of the volume that holds it. Paths are wide text,
// handed to the system as the bytes they came from (UTF-8, and any other bytes as they
// were).
#include "platform/files.h"

#include "platform/posix/failures.h"
#include "platform/posix/utf8.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace platform {

namespace {

std::optional<struct stat> statOf(const std::wstring& path) {
    std::string bytes;
    struct stat status{};
    if (!posix::toSystemBytes(path, bytes) || ::stat(bytes.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

}  // namespace

wchar_t pathSeparator() { return L'/'; }

bool hasDrivePaths() { return false; }

std::optional<DirectoryEntry> findEntry(const std::wstring& path) {
    const auto status = statOf(path);
    if (!status) return std::nullopt;
    DirectoryEntry entry;
    entry.isDirectory = S_ISDIR(status->st_mode);
    entry.size = entry.isDirectory ? 0 : static_cast<std::int64_t>(status->st_size);
    return entry;
}

std::optional<bool> attributesSayDirectory(const std::wstring& path) {
    const auto status = statOf(path);
    if (!status) return std::nullopt;
    return S_ISDIR(status->st_mode);
}

int driveType(const std::wstring&) { return 1; }

Result makeDirectory(const std::wstring& path) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    return ::mkdir(bytes.c_str(), 0777) == 0 ? Result{} : posix::lastFailure();
}

Result removeFile(const std::wstring& path) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    return ::unlink(bytes.c_str()) == 0 ? Result{} : posix::lastFailure();
}

Result removeDirectory(const std::wstring& path) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return posix::unnamablePath();
    return ::rmdir(bytes.c_str()) == 0 ? Result{} : posix::lastFailure();
}

std::optional<VolumeSpace> volumeSpace(const std::wstring& path) {
    std::string bytes;
    struct statvfs status{};
    if (!posix::toSystemBytes(path, bytes) || ::statvfs(bytes.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // f_bavail: the blocks an unprivileged user may still take (root's reserve left out).
    const auto unit = static_cast<std::int64_t>(status.f_frsize ? status.f_frsize : status.f_bsize);
    // A file system that keeps no count of its files says it has none (btrfs).
    const std::int64_t freeEntries =
        status.f_files > 0 ? static_cast<std::int64_t>(status.f_ffree) : -1;
    return VolumeSpace{static_cast<std::int64_t>(status.f_bavail) * unit, unit,
                       static_cast<std::int64_t>(status.f_blocks) * unit, freeEntries,
                       static_cast<std::int64_t>(status.f_bfree) * unit};
}

}  // namespace platform
