/*
 * Reads and writes small system files whole, never through a link in the last part of the path.
 * readSmallFile gathers a file in 512-byte pieces up to a limit. writeSetting opens an existing
 * file and hands it to writeWhole, which writes from offset zero. trimmed and allDigits check text
 * that was read.
 */
#include "platform/posix/small_files.h"

#include "platform/posix/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform::posix {

bool readSmallFile(const std::string& path, std::string& text) {
    const Descriptor file = openRetryingInterrupts(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.valid()) return false;
    text.clear();
    char piece[512];
    for (;;) {
        const ssize_t got = ::read(file.get(), piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(piece, static_cast<std::size_t>(got));
        // Past 65536 bytes the file is not taken as small: the call answers false with errno
        // EFBIG, and text keeps what was read so far.
        if (text.size() > 65536) {
            errno = EFBIG;
            return false;
        }
    }
}

int writeWhole(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // Each write lands at offset `done`, so a short write resumes where it stopped. The file
        // is not truncated, so a shorter value leaves older bytes after it.
        const ssize_t written = ::pwrite(descriptor, text.data() + done, text.size() - done,
                                         static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as EIO, so the loop cannot spin forever.
        if (written <= 0) return written < 0 ? errno : EIO;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // For example, "  42\n" gives first 2 and last 3, so the substring "42" of length 2.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int writeSetting(const std::string& path, const std::string& value) {
    // There is no O_CREAT here, so the setting's file must already exist.
    const Descriptor setting = openRetryingInterrupts(path.c_str(), O_WRONLY | O_NOFOLLOW);
    if (!setting.valid()) return errno;
    return writeWhole(setting.get(), value);
}

}  // namespace platform::posix
