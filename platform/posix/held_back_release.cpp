// The release of ext4's reserved clusters for a moment (Linux), and the record kept of
// it while it lasts, so that the next run puts back what a killed one released.
#include "platform/volume_accounting.h"

#include "platform/posix/block_device.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/small_files.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace platform {

using posix::allDigits;
using posix::Descriptor;
using posix::openRetryingInterrupts;
using posix::readSmallFile;
using posix::trimmed;
using posix::writeSetting;
using posix::writeWhole;

namespace {

// The record of a released setting is kept outside every volume, in memory (a restart
// resets the settings too), readable by the administrator alone: one file per device,
// made whole before it gets its name.

constexpr char recordDirectory[] = "/run/vellumite";
constexpr char recordPrefix[] = "held-back-";

// When a process began (clock ticks since boot, /proc/<pid>/stat's 22nd field): with
// its identifier, it names one process even after identifiers come round again. 0
// where it cannot be read.
unsigned long long processStart(pid_t process) {
    std::string stat;
    if (!readSmallFile("/proc/" + std::to_string(process) + "/stat", stat)) return 0;
    // The command's name, in parentheses, may hold anything: the fields follow its end.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

bool stillRuns(pid_t process, unsigned long long started) {
    if (!processRuns(process)) return false;
    const unsigned long long now = processStart(process);
    return started == 0 || now == 0 || now == started;
}

struct Record {
    pid_t process = 0;
    unsigned long long started = 0;
    std::string setting;
    std::string value;
};

std::string recordText(const Record& record) {
    return "process " + std::to_string(record.process) + " " + std::to_string(record.started) +
           "\nsetting " + record.setting + "\nvalue " + record.value + "\n";
}

std::optional<Record> parseRecord(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    std::string line;
    bool process = false;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space);
        const std::string rest = line.substr(space + 1);
        if (key == "process") {
            std::istringstream numbers(rest);
            long long identifier = 0;
            process = static_cast<bool>(numbers >> identifier >> record.started);
            record.process = static_cast<pid_t>(identifier);
        } else if (key == "setting") {
            record.setting = rest;
        } else if (key == "value") {
            record.value = rest;
        }
    }
    // A record names only the setting it may put back: nothing else is written from it.
    const std::string settingsFolder = "/sys/fs/ext4/";
    const std::string settingName = "/reserved_clusters";
    const bool settingFits =
        record.setting.compare(0, settingsFolder.size(), settingsFolder) == 0 &&
        record.setting.size() > settingsFolder.size() + settingName.size() &&
        record.setting.compare(record.setting.size() - settingName.size(), settingName.size(),
                               settingName) == 0 &&
        record.setting.find("..") == std::string::npos;
    if (!process || !settingFits || !allDigits(record.value)) return std::nullopt;
    return record;
}

void syncRecordDirectory() {
    const Descriptor directory = openRetryingInterrupts(recordDirectory, O_RDONLY | O_DIRECTORY);
    if (directory.valid()) ::fsync(directory.get());
}

// The record folder, the administrator's alone; 0 or the errno.
int prepareRecordDirectory() {
    if (::mkdir(recordDirectory, 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat status{};
    if (::lstat(recordDirectory, &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return EPERM;
    if ((status.st_mode & 077) != 0 && ::chmod(recordDirectory, 0700) != 0) return errno;
    return 0;
}

// Writes the record under a name of this process's, flushes it, and only then gives it
// its own name, which fails (EEXIST) where another record has it; 0 or the errno.
int placeRecord(const std::string& path, const std::string& device, const std::string& text) {
    const std::string temporary = std::string(recordDirectory) + "/." + recordPrefix + device +
                                  "." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    int error = 0;
    {
        const Descriptor file = openRetryingInterrupts(
            temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!file.valid()) return errno;
        error = writeWhole(file.get(), text);
        if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    }
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temporary.c_str());
    if (error == 0) syncRecordDirectory();
    return error;
}

// Puts back the setting of a record whose process is gone, and removes the record.
// A setting gone with its volume (unmounted) has nothing to put back.
void repairRecord(const std::string& path, const Record& record) {
    const int error = writeSetting(record.setting, record.value);
    if (error == 0 || error == ENOENT) {
        ::unlink(path.c_str());
        syncRecordDirectory();
    }
}

Result failure(int error) { return Result::failure({error}); }

}  // namespace

Result HeldBackRelease::engage([[maybe_unused]] const std::wstring& directory) {
    if (engaged()) {
        if (Result restored = restore(); !restored) return restored;
    }
#ifdef __linux__
    std::string path;
    if (!posix::toSystemBytes(directory, path)) return failure(EINVAL);
    struct statfs kind{};
    if (::statfs(path.c_str(), &kind) != 0) return failure(errno);
    const std::string device = posix::blockDeviceName(path);
    if (kind.f_type != EXT4_SUPER_MAGIC || device.empty()) return failure(ENOTSUP);
    Record record;
    record.setting = posix::ext4ReservedClustersSetting(device);
    if (::access(record.setting.c_str(), F_OK) != 0) return failure(ENOTSUP);
    // Only who may write the setting goes on (the system says why not: EACCES).
    const Descriptor setting = openRetryingInterrupts(record.setting.c_str(), O_RDWR | O_NOFOLLOW);
    if (!setting.valid()) return failure(errno);
    if (const int error = prepareRecordDirectory(); error != 0) return failure(error);
    const std::string recordPath = std::string(recordDirectory) + "/" + recordPrefix + device;
    // A record of an earlier run: put back first, so that the value read below is the
    // volume's own and not that run's 0; a record of a run still going is its release.
    if (std::string text; readSmallFile(recordPath, text)) {
        const auto earlier = parseRecord(text);
        if (earlier && stillRuns(earlier->process, earlier->started)) return failure(EBUSY);
        if (earlier) repairRecord(recordPath, *earlier);
    }
    std::string value;
    if (!readSmallFile(record.setting, value)) return failure(errno);
    record.value = trimmed(value);
    if (!allDigits(record.value)) return failure(EINVAL);
    record.process = ::getpid();
    record.started = processStart(record.process);
    // No release without its record: should this process be killed, the next run finds
    // what to put back.
    if (const int error = placeRecord(recordPath, device, recordText(record)); error != 0) {
        return failure(error == EEXIST ? EBUSY : error);
    }
    if (const int error = writeWhole(setting.get(), "0"); error != 0) {
        ::unlink(recordPath.c_str());
        return failure(error);
    }
    settingPath_ = record.setting;
    originalValue_ = record.value;
    recordPath_ = recordPath;
    return {};
#else
    return failure(ENOTSUP);
#endif
}

Result HeldBackRelease::restore() {
    if (!engaged()) return {};
    const int error = writeSetting(settingPath_, originalValue_);
    // A setting gone with its volume went back to the volume's default with it. Any
    // other failure keeps the record: a later restore(), or the next run, puts it back.
    if (error != 0 && error != ENOENT) return failure(error);
    ::unlink(recordPath_.c_str());
    settingPath_.clear();
    originalValue_.clear();
    recordPath_.clear();
    return {};
}

void repairHeldBackSpace() {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(recordDirectory), ::closedir);
    if (!folder) return;
    const std::string prefix = recordPrefix;
    const std::string temporaryPrefix = "." + prefix;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const std::string path = std::string(recordDirectory) + "/" + name;
        if (name.compare(0, prefix.size(), prefix) == 0) {
            std::string text;
            if (!readSmallFile(path, text)) continue;
            const auto record = parseRecord(text);
            if (record && !stillRuns(record->process, record->started)) repairRecord(path, *record);
        } else if (name.compare(0, temporaryPrefix.size(), temporaryPrefix) == 0) {
            // A record that never got its name: nothing was released after it.
            const std::string owner = name.substr(name.find_last_of('.') + 1);
            if (allDigits(owner) && !stillRuns(static_cast<pid_t>(std::stol(owner)), 0)) {
                ::unlink(path.c_str());
            }
        }
    }
}

}  // namespace platform
