// A record written whole or not at all (POSIX): a new file beside it, flushed, renamed
// over it; never through a link.
#include "platform/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/clock.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"
#include "platform/posix/utf8.h"

namespace platform {

namespace {

// "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file of a name of its own beside `path`, which nobody else has open.
posix::Descriptor createBeside(const std::string& path, std::string& made) {
    // Only a name already taken (EEXIST) is worth another try; any other failure returns at once,
    // with errno left for the caller. O_EXCL and O_NOFOLLOW mean an existing entry, link or not,
    // is never opened.
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = folderOf(path) + "/." + path.substr(path.find_last_of('/') + 1) + "." +
               std::to_string(platform::threadRandomSeed() % 1000000000u) + ".tmp";
        posix::Descriptor file = posix::openRetryingInterrupts(
            made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (file.valid() || errno != EEXIST) return file;
    }
    // After 16 taken names the caller sees failure, with errno still EEXIST.
    return posix::Descriptor(-1);
}

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure. Empty
// input succeeds at once.
bool writeAll(int descriptor, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

bool namesSymbolicLink(const std::wstring& path) {
    std::string bytes;
    struct stat status{};
    return posix::toSystemBytes(path, bytes) && ::lstat(bytes.c_str(), &status) == 0 &&
           S_ISLNK(status.st_mode);
}

// Refuses a link or a directory, then shows that the folder accepts a new file by making one
// beside the target and removing it. A target that does not exist yet passes.
Result canReplaceFile(const std::wstring& path) {
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes) || bytes.empty()) return posix::unnamablePath();
    struct stat status{};
    if (::lstat(bytes.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) return Result::failure({ELOOP});
        if (S_ISDIR(status.st_mode)) return Result::failure({EISDIR});
    }
    std::string made;
    posix::Descriptor probe = createBeside(bytes, made);
    if (!probe.valid()) return posix::lastFailure();
    probe.close();
    ::unlink(made.c_str());
    return {};
}

Result replaceFile(const std::wstring& path, const std::string& bytes) {
    std::string target;
    if (!posix::toSystemBytes(path, target) || target.empty()) return posix::unnamablePath();
    struct stat status{};
    if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return Result::failure({ELOOP});
    std::string made;
    posix::Descriptor file = createBeside(target, made);
    if (!file.valid()) return posix::lastFailure();
    // The new file is flushed before the rename, so the target never names content that is only
    // partly on the medium.
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        // The failure is taken before unlink, which may change errno.
        const Result failed = posix::lastFailure();
        ::unlink(made.c_str());
        return failed;
    }
    if (file.close() != 0 || ::rename(made.c_str(), target.c_str()) != 0) {
        const Result failed = posix::lastFailure();
        ::unlink(made.c_str());
        return failed;
    }
    // The rename itself on the medium too.
    const posix::Descriptor folder = posix::openRetryingInterrupts(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY);
    // A failed flush of the folder still leaves the result a success.
    if (folder.valid()) ::fsync(folder.get());
    return {};
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is kept back, so the name stays terminated even when it is cut short; a failure
    // gives an empty name.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace platform
