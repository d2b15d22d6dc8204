// The read-back seam of vellumite-cli-altering, the command line built for the
// process tests: with VELLUMITE_TEST_ALTER_READ_BACK=NAME@OFFSET, the byte at OFFSET
// of the file whose name begins with NAME is inverted just before the file is read
// back, as a medium that did not keep it would give it back. With NAME@unreadable the
// file is replaced by a directory of its name, which no read of a file can read: the
// reading back fails as on a medium that refuses to read.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"

void platform::beforeReadBack(const std::wstring& path) {
    const char* setting = std::getenv("VELLUMITE_TEST_ALTER_READ_BACK");
    if (!setting) return;
    const std::string text = setting;
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos) return;
    const std::filesystem::path file(path);
    if (file.filename().string().rfind(text.substr(0, at), 0) != 0) return;
    if (text.substr(at + 1) == "unreadable") {
        std::error_code error;
        std::filesystem::remove(file, error);
        std::filesystem::create_directory(file, error);
        return;
    }
    const std::streamoff offset = std::stoll(text.substr(at + 1));
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    char byte = 0;
    if (!stream.seekg(offset) || !stream.get(byte)) return;
    stream.seekp(offset);
    stream.put(static_cast<char>(byte ^ 0xFF));
}
