// Text services: the program's text is wide-character text (std::wstring).
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Turns 8-bit text from the program's own data into wide text through the
// platform's 8-bit (ANSI) code page. Reads `count` bytes, or stops earlier at a
// zero byte.
std::wstring ansiToWide(const char* bytes, std::size_t count);

// Wide text as UTF-8, for showing and for JSON: what cannot be carried becomes U+FFFD.
std::string wideToUtf8(const std::wstring& text);

// UTF-8 as wide text. On Windows what is not UTF-8 becomes U+FFFD. On POSIX, where a
// name is any bytes, each byte of what is not UTF-8 (0x80..0xFF) becomes the lone
// surrogate U+DC80 + (byte - 0x80), which every path given to the system turns back
// into that byte: a name made of any bytes names exactly the file it named.
std::wstring utf8ToWide(const std::string& utf8);

// The exact bytes by which the system knows the path: POSIX, the bytes that
// utf8ToWide took in (a zero character stays a zero byte, though no system call
// takes it); Windows, its UTF-8, with U+FFFD for unpaired surrogates.
std::string pathBytes(const std::wstring& path);

}  // namespace platform
