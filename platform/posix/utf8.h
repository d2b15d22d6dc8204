// Wide text and the bytes the system takes: the one conversion that the POSIX
// services share, so that a path handed from one to another names the same file.
// A name on POSIX is any bytes, not always UTF-8: the bytes that are not UTF-8 come in
// as the lone surrogates U+DC80..U+DCFF (one per byte, 0x80..0xFF) and go out as those
// very bytes again.
#pragma once

#include <string>

namespace platform::posix {

// The bytes of a path or an argument for the system: UTF-8, with U+DC80..U+DCFF turned
// back into the bytes 0x80..0xFF. False for text that no C string can carry (an
// embedded zero). Other code points that UTF-8 cannot carry become U+FFFD.
bool toSystemBytes(const std::wstring& text, std::string& out);

// As toSystemBytes, but a zero character stays a zero byte.
std::string systemBytesOf(const std::wstring& text);

// Bytes from the system or the command line as wide text: UTF-8, and each byte that is
// not part of UTF-8 as U+DC80 + (byte - 0x80).
std::wstring fromSystemBytes(const std::string& bytes);

// Bytes as text to be shown and edited: UTF-8, and U+FFFD for each byte that is not
// part of it.
std::wstring fromUtf8Text(const std::string& bytes);

// Wide text as UTF-8 to be shown or stored as text: zero characters, the escaped bytes
// and all that UTF-8 cannot carry become U+FFFD.
std::string toDisplayUtf8(const std::wstring& text);

}  // namespace platform::posix
