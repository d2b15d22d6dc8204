// Text services: the program's text is wide-character text (std::wstring).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Turns 8-bit text from the program's own data into wide text through the
// platform's 8-bit (ANSI) code page. Reads `count` bytes, or stops earlier at a
// zero byte.
std::wstring ansiToWide(const char* bytes, std::size_t count);

// Wide text as UTF-8, and back; what cannot be carried becomes U+FFFD.
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& utf8);

}  // namespace platform
