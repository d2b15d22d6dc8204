// Text services on Windows: the program's 8-bit data goes through the ANSI code page.
#include "platform/text.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace platform {

// Converts only the bytes before the first zero byte within count, and a length over INT_MAX is
// cut to INT_MAX because the Windows call takes an int; null, empty or unconvertible input gives
// an empty string.
std::wstring ansiToWide(const char* bytes, std::size_t count) {
    if (bytes == nullptr) return {};
    const void* zero = std::memchr(bytes, '\0', count);
    std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes)
                              : count;
    if (length > INT_MAX) length = INT_MAX;
    if (length == 0) return {};
    const int inputLength = static_cast<int>(length);
    // The first call, with no output buffer, returns the wide length needed; the second fills a
    // string of exactly that size, so no terminator is counted.
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, bytes, inputLength, nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring text(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes, inputLength, text.data(), wideLength);
    return text;
}

// The same measure-then-fill in two calls, from UTF-16 to UTF-8; empty input, input too long for
// an int length, or a failed conversion gives an empty string.
std::string wideToUtf8(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int utf8Length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) return {};
    std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), utf8Length, nullptr, nullptr);
    return utf8;
}

// The reverse of wideToUtf8, with the same empty results.
std::wstring utf8ToWide(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int length = static_cast<int>(utf8.size());
    const int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (wideLength <= 0) return {};
    std::wstring text(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), wideLength);
    return text;
}

// Windows knows a path by its wide characters; their UTF-8 is the nearest bytes.
std::string pathBytes(const std::wstring& path) { return wideToUtf8(path); }

}  // namespace platform
