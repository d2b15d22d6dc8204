// The quoting rule that both shell backends share: how a quoted program name or
// argument is taken apart. For platform/posix and platform/win32 only, not the Parts.
#pragma once

#include <string>

namespace platform::shell_quotes {

// The text without one enclosing pair of quotation marks; any other text as it is.
std::wstring withoutEnclosingQuotes(const std::wstring& text);

}  // namespace platform::shell_quotes
