// Where the journal writes next, where the file system tells any user (Linux: XFS's log
// head; ext4: the blocks jbd2 has logged), and what is known of the journal.
#include "platform/volume_accounting.h"

#include "platform/posix/block_device.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/fsmap.h"
#include "platform/posix/small_files.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace platform {

using posix::allDigits;
using posix::readSmallFile;
using posix::trimmed;

namespace {

// ext4's checkpoint of its journal and its flags (linux/ext4.h, which older kernel
// headers lack): zero the journal after it; only say whether the flags would do.
constexpr unsigned long ext4Checkpoint = _IOW('f', 43, std::uint32_t);
constexpr std::uint32_t checkpointZeroOut = 0x2;
constexpr std::uint32_t checkpointDryRun = 0x4;

// XFS: "cycle:block", the block in units of 512 bytes.
std::optional<JournalPosition> xfsLogHead(const std::string& device) {
    std::string head;
    if (!readSmallFile("/sys/fs/xfs/" + device + "/log/log_head_lsn", head)) return std::nullopt;
    head = trimmed(head);
    const std::size_t colon = head.find(':');
    if (colon == std::string::npos || !allDigits(head.substr(0, colon)) ||
        !allDigits(head.substr(colon + 1))) {
        return std::nullopt;
    }
    return JournalPosition{std::stoll(head.substr(0, colon)), std::stoll(head.substr(colon + 1)) * 512};
}

// jbd2's figures of the journal on `device` since the mount ("<device>-<journal
// inode>/info"): its transactions, the blocks it logged per transaction, and the blocks
// a transaction may have at most, a third of the journal.
struct Jbd2Figures {
    std::int64_t loggedBlocks = 0;   // in all, since the mount
    std::int64_t journalBlocks = 0;  // as the largest transaction tells it
};

std::optional<Jbd2Figures> jbd2Figures(const std::string& device) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/fs/jbd2"), ::closedir);
    if (!folder) return std::nullopt;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name.compare(0, device.size() + 1, device + "-") != 0) continue;
        std::string info;
        if (!readSmallFile("/proc/fs/jbd2/" + name + "/info", info)) return std::nullopt;
        std::istringstream lines(info);
        std::int64_t transactions = -1, perTransaction = 0, largest = 0;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::int64_t number = 0;
            std::string first, second;
            if (!(words >> number >> first)) continue;
            if (first == "transactions") {
                transactions = number;
                // "N transactions (M requested), each up to B blocks"
                const std::size_t upTo = line.find("each up to ");
                if (upTo != std::string::npos) largest = std::atoll(line.c_str() + upTo + 11);
            }
            if (first == "logged" && words >> second && second == "blocks") perTransaction = number;
        }
        if (transactions < 0 || largest <= 0) return std::nullopt;
        // The largest transaction is a third of the journal, rounded down; journals
        // are made in whole units of 256 blocks, which three thirds fall short of by
        // at most two blocks.
        constexpr std::int64_t unit = 256;
        std::int64_t journal = 3 * largest;
        if (const std::int64_t whole = (journal + unit - 1) / unit * unit; whole - journal <= 2) journal = whole;
        return Jbd2Figures{transactions * perTransaction, journal};
    }
    return std::nullopt;
}

}  // namespace

JournalFacts journalFacts(const std::wstring& directory) {
    JournalFacts facts;
    std::string path;
    const posix::Descriptor handle = posix::openDirectory(directory);
    struct statfs kind{};
    if (!handle.valid() || !posix::toSystemBytes(directory, path) || ::fstatfs(handle.get(), &kind) != 0) {
        return facts;
    }
    if (kind.f_type == EXT4_SUPER_MAGIC) {
        // ext4 does not name its own journal's blocks in its map: jbd2 tells its size.
        if (const std::optional<Jbd2Figures> jbd2 = jbd2Figures(posix::blockDeviceName(path))) {
            facts.bytes = jbd2->journalBlocks * static_cast<std::int64_t>(kind.f_bsize);
        }
        std::uint32_t flags = checkpointZeroOut | checkpointDryRun;
        facts.zeroable = ::ioctl(handle.get(), ext4Checkpoint, &flags) == 0;
        return facts;
    }
    std::int64_t logBytes = 0;
    const bool mapped = posix::forEachFsmapRecord(handle.get(), [&logBytes](const fsmap& record) {
        if (record.fmr_owner == posix::fsmapOwnerLog) logBytes += static_cast<std::int64_t>(record.fmr_length);
    });
    if (mapped && logBytes > 0) facts.bytes = logBytes;
    return facts;
}

std::optional<JournalPosition> journalPosition(const std::wstring& directory) {
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return std::nullopt;
    const std::string device = posix::blockDeviceName(path);
    if (device.empty()) return std::nullopt;
    if (std::optional<JournalPosition> xfs = xfsLogHead(device)) return xfs;
    const std::optional<Jbd2Figures> jbd2 = jbd2Figures(device);
    if (!jbd2) return std::nullopt;
    return JournalPosition{jbd2->loggedBlocks / jbd2->journalBlocks,
                           jbd2->loggedBlocks % jbd2->journalBlocks};
}

}  // namespace platform
