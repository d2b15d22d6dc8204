// Small files of the system (its settings in /sys, /proc's records of a process, the
// held-back release's own record) read and written whole.
#pragma once

#include <string>

namespace platform::posix {

// The whole of a small file (a setting, a record); false with errno set.
bool readSmallFile(const std::string& path, std::string& text);

// Writes all of `text` at the start of the open file; 0 or the errno.
int writeWhole(int descriptor, const std::string& text);

// Sets a setting's file to `value`; 0 or the errno.
int writeSetting(const std::string& path, const std::string& value);

// `text` without the blanks and line ends around it.
std::string trimmed(const std::string& text);

// Whether `text` is a decimal number: digits only, at least one.
bool allDigits(const std::string& text);

}  // namespace platform::posix
