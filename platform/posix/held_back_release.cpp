// The release of ext4's reserved clusters for a moment (Linux), its note with the run's
// guardian, and the record kept of it while it lasts, so that the next run puts back
// what a killed run released when its guardian could not.
#include "platform/volume_accounting.h"

#include "platform/posix/block_device.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/small_files.h"
#include "platform/posix/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
// made whole before it gets its name. The run that released the setting holds the
// record's lock (flock) until it has put the setting back: a record whose lock can be
// taken is a killed run's, whatever process identifiers say.

constexpr char recordDirectory[] = "/run/vellumite";
constexpr char recordPrefix[] = "held-back-";

// The setting's file is made anew with each mount of its volume, under an inode number
// not given again soon: the instance tells the volume that was released from another
// mounted since on the same device, whose setting is its own.
struct Record {
    std::string setting;
    std::string value;
    std::string instance;
};

std::string recordText(const Record& record) {
    return "process " + std::to_string(::getpid()) + "\nsetting " + record.setting + "\nvalue " +
           record.value + "\ninstance " + record.instance + "\n";
}

std::optional<Record> parseRecord(const std::string& text) {
    Record record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space);
        if (key == "setting") record.setting = line.substr(space + 1);
        if (key == "value") record.value = line.substr(space + 1);
        if (key == "instance") record.instance = line.substr(space + 1);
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
    if (!settingFits || !allDigits(record.value)) return std::nullopt;
    // Records of earlier versions name no instance.
    if (!record.instance.empty() && !allDigits(record.instance)) return std::nullopt;
    return record;
}

std::string instanceOf(int setting) {
    struct stat status{};
    return ::fstat(setting, &status) == 0 ? std::to_string(status.st_ino) : std::string();
}

// Writes the record's value into its setting; 0, ENOENT where its volume is gone, ESTALE
// where another has been mounted on the device since (whose setting is its own), or the
// errno.
int putBackSetting(const Record& record) {
    const Descriptor setting = openRetryingInterrupts(record.setting.c_str(), O_WRONLY | O_NOFOLLOW);
    if (!setting.valid()) return errno;
    if (!record.instance.empty() && instanceOf(setting.get()) != record.instance) return ESTALE;
    return writeWhole(setting.get(), record.value);
}

// Takes the lock of an open record without waiting; 0, or EWOULDBLOCK while its run lives.
int lockRecord(int descriptor) {
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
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

// Writes the record under a name of this process's, locked from its creation, flushes
// it, and only then gives it its own name, which fails (EEXIST) where another record
// has it. Answers the locked record, or invalid with errno set.
Descriptor placeRecord(const std::string& path, const std::string& device, const std::string& text) {
    const std::string temporary = std::string(recordDirectory) + "/." + recordPrefix + device +
                                  "." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    Descriptor file = openRetryingInterrupts(temporary.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file.valid()) return file;
    int error = lockRecord(file.get());
    if (error == 0) error = writeWhole(file.get(), text);
    if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temporary.c_str());
    if (error != 0) {
        errno = error;
        return Descriptor(-1);
    }
    syncRecordDirectory();
    return file;
}

// Puts back the setting of the record at `path` when no run holds its lock, and removes
// the record; answers the setting put back, or empty. A setting gone with its volume
// (unmounted), or since made anew by another mount, has nothing to put back. A record
// that never got its name (a temporary one) was not followed by a release: it only goes.
std::string repairRecord(const std::string& path, bool temporary) {
    const Descriptor file = openRetryingInterrupts(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.valid() || lockRecord(file.get()) != 0) return {};
    if (temporary) {
        ::unlink(path.c_str());
        return {};
    }
    std::string text;
    if (!readSmallFile(path, text)) return {};
    const std::optional<Record> record = parseRecord(text);
    if (!record) return {};
    const int error = putBackSetting(*record);
    if (error != 0 && error != ENOENT && error != ESTALE) return {};
    ::unlink(path.c_str());
    syncRecordDirectory();
    return error == 0 ? record->setting : std::string();
}

Result failure(int error) { return Result::failure({error}); }

}  // namespace

Result HeldBackRelease::engage([[maybe_unused]] const std::wstring& directory,
                               [[maybe_unused]] RunGuardian& guardian) {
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
    // A killed run's record: put back first, so that the value read below is the
    // volume's own and not that run's 0; a record whose run lives is its release.
    repairRecord(recordPath, false);
    if (::access(recordPath.c_str(), F_OK) == 0) return failure(EBUSY);
    std::string value;
    if (!readSmallFile(record.setting, value)) return failure(errno);
    record.value = trimmed(value);
    if (!allDigits(record.value)) return failure(EINVAL);
    record.instance = instanceOf(setting.get());
    if (record.instance.empty()) return failure(errno);
    // No release without its record and its guardian: should this process be killed,
    // the guardian puts it back at once, or failing that the next run.
    if (Result started = guardian.start(); !started) return started;
    Descriptor lock = placeRecord(recordPath, device, recordText(record));
    if (!lock.valid()) return failure(errno == EEXIST ? EBUSY : errno);
    const std::optional<std::int64_t> note = guardian.noteSetting(record.setting, record.value, recordPath);
    const int error = note ? writeWhole(setting.get(), "0") : ECHILD;
    if (error != 0) {
        ::unlink(recordPath.c_str());
        if (note) guardian.undone(*note);
        return failure(error);
    }
    settingPath_ = record.setting;
    originalValue_ = record.value;
    recordPath_ = recordPath;
    recordLock_ = lock.release();
    guardian_ = &guardian;
    note_ = *note;
    return {};
#else
    return failure(ENOTSUP);
#endif
}

Result HeldBackRelease::restore() {
    if (!engaged()) return {};
    const int error = writeSetting(settingPath_, originalValue_);
    // A setting gone with its volume went back to the volume's default with it. Any
    // other failure keeps the record and its note: a later restore(), the guardian, or
    // the next run puts it back.
    if (error != 0 && error != ENOENT) return failure(error);
    ::unlink(recordPath_.c_str());
    ::close(static_cast<int>(recordLock_));
    guardian_->undone(note_);
    settingPath_.clear();
    originalValue_.clear();
    recordPath_.clear();
    recordLock_ = -1;
    guardian_ = nullptr;
    note_ = -1;
    return {};
}

std::vector<std::string> repairHeldBackSpace() {
    std::vector<std::string> repaired;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(recordDirectory), ::closedir);
    if (!folder) return repaired;
    const std::string prefix = recordPrefix;
    const std::string temporaryPrefix = "." + prefix;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const bool temporary = name.compare(0, temporaryPrefix.size(), temporaryPrefix) == 0;
        if (!temporary && name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string setting = repairRecord(std::string(recordDirectory) + "/" + name, temporary);
        if (!setting.empty()) repaired.push_back(std::move(setting));
    }
    return repaired;
}

}  // namespace platform
