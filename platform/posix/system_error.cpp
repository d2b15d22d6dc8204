// The system's reasons on POSIX: errno values, their names and texts.
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// strerror_r comes in two forms; each gives its text its own way.
[[maybe_unused]] const char* textOf(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* textOf(const char* result, const char*) { return result; }

}  // namespace

Result Result::failure(SystemError error) { return Result(error.code != 0 ? error.code : EIO); }

FailureKind failureKindOf(SystemError error) {
    switch (error.code) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return FailureKind::VolumeFull;
        default: return FailureKind::MediumFailed;
    }
}

bool namesExistingEntry(SystemError error) { return error.code == EEXIST; }

bool refusedByPermission(SystemError error) { return error.code == EPERM || error.code == EACCES; }

std::string systemErrorText(SystemError error) {
    char buffer[256] = {};
    const char* text = textOf(::strerror_r(error.code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') return "error " + std::to_string(error.code);
    return text;
}

// The C library's own names, as the system's manuals and logs use them; an alias
// (EWOULDBLOCK, EDEADLOCK, ENOTSUP) is found under the name that shares its value.
std::string systemErrorName(SystemError error) {
    if (const char* name = ::strerrorname_np(error.code)) return name;
    return std::to_string(error.code);
}

}  // namespace platform
