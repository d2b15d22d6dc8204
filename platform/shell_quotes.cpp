// The quoting rule that both shell backends share, written once for both builds.
#include "platform/shell_quotes.h"

namespace platform::shell_quotes {

std::wstring withoutEnclosingQuotes(const std::wstring& text) {
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace platform::shell_quotes
