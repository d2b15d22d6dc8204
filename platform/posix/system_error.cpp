// The system's reasons on POSIX: errno values, their names and texts.
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

struct ErrorName {
    int code;
    const char* name;
};

// The errors a file, a directory or a signal set-up can meet, by the names that the
// system's manuals and logs use. Aliases (EWOULDBLOCK, EDEADLOCK, ENOTSUP) share a
// value with a name here and are found under it.
constexpr ErrorName errorNames[] = {
    {EPERM, "EPERM"},        {ENOENT, "ENOENT"},         {ESRCH, "ESRCH"},
    {EINTR, "EINTR"},        {EIO, "EIO"},               {ENXIO, "ENXIO"},
    {E2BIG, "E2BIG"},        {ENOEXEC, "ENOEXEC"},       {EBADF, "EBADF"},
    {ECHILD, "ECHILD"},      {EAGAIN, "EAGAIN"},         {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"},      {EFAULT, "EFAULT"},         {EBUSY, "EBUSY"},
    {EEXIST, "EEXIST"},      {EXDEV, "EXDEV"},           {ENODEV, "ENODEV"},
    {ENOTDIR, "ENOTDIR"},    {EISDIR, "EISDIR"},         {EINVAL, "EINVAL"},
    {ENFILE, "ENFILE"},      {EMFILE, "EMFILE"},         {ENOTTY, "ENOTTY"},
    {ETXTBSY, "ETXTBSY"},    {EFBIG, "EFBIG"},           {ENOSPC, "ENOSPC"},
    {ESPIPE, "ESPIPE"},      {EROFS, "EROFS"},           {EMLINK, "EMLINK"},
    {EPIPE, "EPIPE"},        {EDEADLK, "EDEADLK"},       {ENAMETOOLONG, "ENAMETOOLONG"},
    {ENOLCK, "ENOLCK"},      {ENOSYS, "ENOSYS"},         {ENOTEMPTY, "ENOTEMPTY"},
    {ELOOP, "ELOOP"},        {EOVERFLOW, "EOVERFLOW"},   {EOPNOTSUPP, "EOPNOTSUPP"},
    {ETIMEDOUT, "ETIMEDOUT"}, {ESTALE, "ESTALE"},        {EDQUOT, "EDQUOT"},
    {ECANCELED, "ECANCELED"}, {ENOTCONN, "ENOTCONN"},
};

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

std::string systemErrorText(SystemError error) {
    char buffer[256] = {};
    const char* text = textOf(::strerror_r(error.code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') return "error " + std::to_string(error.code);
    return text;
}

std::string systemErrorName(SystemError error) {
    for (const ErrorName& known : errorNames) {
        if (known.code == error.code) return known.name;
    }
    return std::to_string(error.code);
}

}  // namespace platform
