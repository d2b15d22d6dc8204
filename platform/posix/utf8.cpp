#include "platform/posix/utf8.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <locale>
#include <string_view>

namespace platform::posix {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// The lone surrogates that stand for the bytes 0x80..0xFF that were not UTF-8.
constexpr char32_t firstEscapedByte = 0xDC80;
constexpr char32_t lastEscapedByte = 0xDCFF;

// UTF-8 itself is the standard library's: the classic locale's conversion between
// UTF-32 and UTF-8. What is ours is the escaping of the bytes that are not UTF-8.
using Utf8Conversion = std::codecvt<char32_t, char8_t, std::mbstate_t>;

const Utf8Conversion& utf8Conversion() {
    static const auto& conversion = std::use_facet<Utf8Conversion>(std::locale::classic());
    return conversion;
}

bool isSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// A code point that UTF-8 carries (no surrogate, none above U+10FFFF) as its bytes.
void appendUtf8(std::string& out, char32_t code) {
    std::mbstate_t state{};
    const char32_t* taken = nullptr;
    char8_t bytes[4];
    char8_t* bytesEnd = bytes;
    utf8Conversion().out(state, &code, &code + 1, taken, bytes, std::end(bytes), bytesEnd);
    for (const char8_t* byte = bytes; byte != bytesEnd; ++byte) out += static_cast<char>(*byte);
}

// The character whose UTF-8 begins `bytes`, and the number of bytes it takes; 0 where
// they are not UTF-8 (an encoded surrogate among them, which the conversion takes and
// UTF-8 does not allow).
std::size_t decodeCharacter(std::string_view bytes, char32_t& code) {
    char8_t window[4];
    const std::size_t length = std::min(bytes.size(), std::size(window));
    for (std::size_t at = 0; at < length; ++at) window[at] = static_cast<char8_t>(bytes[at]);
    std::mbstate_t state{};
    const char8_t* next = window;
    char32_t* codeEnd = &code;
    utf8Conversion().in(state, window, window + length, next, &code, &code + 1, codeEnd);
    if (codeEnd == &code || isSurrogate(code)) return 0;
    return static_cast<std::size_t>(next - window);
}

enum class Escapes { Restore, Replace };

// One character: an escaped byte as that byte (or U+FFFD), what UTF-8 cannot carry as
// U+FFFD, the rest as UTF-8.
void appendCharacter(std::string& out, wchar_t character, Escapes escapes) {
    auto code = static_cast<char32_t>(character);
    if (code >= firstEscapedByte && code <= lastEscapedByte && escapes == Escapes::Restore) {
        out += static_cast<char>(code - firstEscapedByte + 0x80);
        return;
    }
    if (code > 0x10FFFF || isSurrogate(code)) code = replacementCharacter;
    appendUtf8(out, code);
}

}  // namespace

bool toSystemBytes(const std::wstring& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (const wchar_t character : text) {
        if (character == L'\0') return false;
        appendCharacter(out, character, Escapes::Restore);
    }
    return true;
}

std::string systemBytesOf(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t character : text) appendCharacter(out, character, Escapes::Restore);
    return out;
}

std::string toDisplayUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t character : text) {
        appendCharacter(out, character == L'\0' ? L'\uFFFD' : character, Escapes::Replace);
    }
    return out;
}

std::wstring fromSystemBytes(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    const std::string_view all(bytes);
    std::size_t index = 0;
    while (index < all.size()) {
        char32_t code = 0;
        if (const std::size_t length = decodeCharacter(all.substr(index), code); length > 0) {
            out += static_cast<wchar_t>(code);
            index += length;
        } else {
            // Only a byte of 0x80 or more begins what is not UTF-8; it alone is taken,
            // and the bytes after it are looked at afresh.
            const auto lead = static_cast<unsigned char>(all[index]);
            out += static_cast<wchar_t>(firstEscapedByte + (lead - 0x80));
            ++index;
        }
    }
    return out;
}

std::wstring fromUtf8Text(const std::string& bytes) {
    std::wstring text = fromSystemBytes(bytes);
    for (wchar_t& character : text) {
        const auto code = static_cast<char32_t>(character);
        if (code >= firstEscapedByte && code <= lastEscapedByte) character = L'\uFFFD';
    }
    return text;
}

}  // namespace platform::posix
