// Writing out what the system holds for a volume (Linux): its cached changes, and its
// journal's changes in their places, never by stopping other writers.
#include "platform/volume_accounting.h"

#include "platform/posix/descriptor.h"
#include "platform/posix/failures.h"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

using posix::Descriptor;

namespace {

// ext4's checkpoint of its journal, and its flag to zero the journal's blocks after it
// (linux/ext4.h, which older kernel headers lack).
constexpr unsigned long ext4Checkpoint = _IOW('f', 43, std::uint32_t);
constexpr std::uint32_t checkpointZeroOut = 0x2;

}  // namespace

Result flushVolume(const std::wstring& directory) {
    const Descriptor handle = posix::openDirectory(directory);
    if (!handle.valid()) return posix::lastFailure();
    return ::syncfs(handle.get()) == 0 ? Result{} : posix::lastFailure();
}

Result settleJournal(const std::wstring& directory, bool zeroJournal, JournalReach& reached) {
    reached = JournalReach::None;
    const Descriptor handle = posix::openDirectory(directory);
    if (!handle.valid()) return posix::lastFailure();
    struct statfs kind{};
    if (::fstatfs(handle.get(), &kind) != 0) return posix::lastFailure();
    if (kind.f_type == EXT4_SUPER_MAGIC) {
        std::uint32_t flags = zeroJournal ? checkpointZeroOut : 0;
        if (::ioctl(handle.get(), ext4Checkpoint, &flags) == 0) {
            reached = zeroJournal ? JournalReach::Zeroed : JournalReach::Checkpointed;
            return {};
        }
        // Not this process's to do (EPERM), or not this kernel's, or no journal: flushed.
        const int refusal = errno;
        if (refusal != EPERM && refusal != EACCES && refusal != ENOTTY && refusal != EOPNOTSUPP &&
            refusal != EINVAL && refusal != ENODEV) {
            return Result::failure({refusal});
        }
    }
    if (::syncfs(handle.get()) != 0) return posix::lastFailure();
    reached = JournalReach::Flushed;
    return {};
}

}  // namespace platform
