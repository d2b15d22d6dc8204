// The system's own text for an error code of GetLastError(), as UTF-8.
#pragma once

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform::win32 {

inline std::string systemText(DWORD error) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer argument, hence the cast of &buffer; LocalFree then releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) LocalFree(buffer);
    // Trailing line breaks, spaces and a closing full stop are trimmed; a code with no system text
    // leaves nothing, which gives for example "error 1295".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) return "error " + std::to_string(error);
    return wideToUtf8(text);
}

}  // namespace platform::win32
