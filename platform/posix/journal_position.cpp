// Where the journal writes next, where the file system tells (Linux: XFS's log head).
#include "platform/volume_accounting.h"

#include "platform/posix/block_device.h"
#include "platform/posix/small_files.h"
#include "platform/posix/utf8.h"

#include <optional>
#include <string>

namespace platform {

using posix::allDigits;
using posix::readSmallFile;
using posix::trimmed;

std::optional<JournalPosition> journalPosition(const std::wstring& directory) {
#ifdef __linux__
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return std::nullopt;
    const std::string device = posix::blockDeviceName(path);
    std::string head;
    // "cycle:block", the block in units of 512 bytes.
    if (device.empty() || !readSmallFile("/sys/fs/xfs/" + device + "/log/log_head_lsn", head)) {
        return std::nullopt;
    }
    head = trimmed(head);
    const std::size_t colon = head.find(':');
    if (colon == std::string::npos || !allDigits(head.substr(0, colon)) ||
        !allDigits(head.substr(colon + 1))) {
        return std::nullopt;
    }
    return JournalPosition{std::stoll(head.substr(0, colon)), std::stoll(head.substr(colon + 1)) * 512};
#else
    static_cast<void>(directory);
    return std::nullopt;
#endif
}

}  // namespace platform
