// The system's reasons on Windows: GetLastError() values and their texts.
#include "platform/system_error.h"

#include <windows.h>

#include <memory>

#include "platform/text.h"

namespace platform {

namespace {

struct LocalRelease {
    void operator()(wchar_t* text) const { LocalFree(text); }
};

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD diskQuotaExceeded = 1295;

}  // namespace

Result Result::failure(SystemError error) {
    return Result(error.code != 0 ? error.code : static_cast<int>(ERROR_GEN_FAILURE));
}

FailureKind failureKindOf(SystemError error) {
    switch (static_cast<DWORD>(error.code)) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        // Windows' words for a quota and a file size limit (POSIX EDQUOT, EFBIG).
        case diskQuotaExceeded:
        case ERROR_FILE_TOO_LARGE: return FailureKind::VolumeFull;
        default: return FailureKind::MediumFailed;
    }
}

bool refusedByPermission(SystemError error) { return error.code == ERROR_ACCESS_DENIED; }

bool namesExistingEntry(SystemError error) {
    const auto code = static_cast<DWORD>(error.code);
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

std::string systemErrorText(SystemError error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
        nullptr);
    const std::unique_ptr<wchar_t, LocalRelease> release(buffer);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    // The system's texts end with a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) return "error " + systemErrorName(error);
    return wideToUtf8(text);
}

std::string systemErrorName(SystemError error) {
    return std::to_string(static_cast<DWORD>(error.code));
}

}  // namespace platform
