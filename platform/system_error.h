// Why an operation of the system failed: the system's own reason, carried from the
// platform up to whoever reports it, and the two kinds of refusal the program tells
// apart (the volume is full; the medium failed).
#pragma once

#include <string>

namespace platform {

// The system's reason for a failed operation: errno (POSIX) or GetLastError() (Windows); 0 none.
struct SystemError {
    int code = 0;
};

// Yes, or no with the system's reason. Converts to bool explicitly.
class [[nodiscard]] Result {
public:
    Result() = default;  // yes

    // No. Code 0 is stored as a generic failure code (POSIX EIO, Windows
    // ERROR_GEN_FAILURE), never as yes: a failure whose reason the system did not give
    // is still a failure.
    static Result failure(SystemError error);

    explicit operator bool() const { return code_ == 0; }

    SystemError error() const { return {code_}; }  // {0} for yes

private:
    explicit Result(int code) : code_(code) {}
    int code_ = 0;
};

// Two kinds of refusal, told apart everywhere.
enum class FailureKind { VolumeFull, MediumFailed };

// A write or a create refused: ENOSPC, EDQUOT, EFBIG (POSIX); ERROR_DISK_FULL,
// ERROR_HANDLE_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED, ERROR_FILE_TOO_LARGE (Windows) are
// VolumeFull; EIO, EROFS and everything else MediumFailed. A failed flush or close is always MediumFailed: the caller decides
// that, not this function.
FailureKind failureKindOf(SystemError error);

// Whether a create was refused because something of that name exists (POSIX EEXIST;
// Windows ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS).
bool namesExistingEntry(SystemError error);

// Whether an operation was refused for want of permission (POSIX EPERM, EACCES;
// Windows ERROR_ACCESS_DENIED): the entry's owner or its attributes forbid it.
bool refusedByPermission(SystemError error);

// The system's own text for the error, as UTF-8 (strerror / FormatMessageW), without a
// closing line break.
std::string systemErrorText(SystemError error);

// POSIX: the symbolic name ("EIO", "ENOSPC", "EROFS", ...), the number for a value the C
// library has no name for; Windows: the decimal error number.
std::string systemErrorName(SystemError error);

}  // namespace platform
