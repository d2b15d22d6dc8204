// Text services on POSIX: the program's 8-bit data is read as Latin-1.
#include "platform/text.h"

#include "platform/posix/utf8.h"

namespace platform {

std::wstring ansiToWide(const char* bytes, std::size_t count) {
    std::wstring text;
    if (bytes == nullptr) return text;
    text.reserve(count);
    for (std::size_t at = 0; at < count && bytes[at] != '\0'; ++at) {
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[at])));
    }
    return text;
}

std::string wideToUtf8(const std::wstring& text) { return posix::toDisplayUtf8(text); }

std::wstring utf8ToWide(const std::string& utf8) { return posix::fromSystemBytes(utf8); }

std::string pathBytes(const std::wstring& path) { return posix::systemBytesOf(path); }

}  // namespace platform
