/*
 * Formats counts, byte sizes, times left and seconds as the command line prints them. Thousands
 * are grouped through one fixed comma locale, sizes are scaled to binary units, and times become
 * minutes and seconds. sizeText falls back on countText below 1 KiB.
 */
#include "cli/number_text.h"

#include <fmt/format.h>

#include <cmath>
#include <locale>

namespace {

constexpr double mebibyte = 1048576.0;

// Thousands joined by commas, whatever locale the user has.
class CommaGrouping final : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

std::string groupedNumber(std::int64_t number) {
    // Built on the first call and shared after that. It is the classic locale with only the
    // grouping facet replaced, so 1234567 prints as "1,234,567" under any user locale. The locale
    // takes ownership of the facet.
    static const std::locale grouping(std::locale::classic(), new CommaGrouping);
    return fmt::format(grouping, "{:L}", number);
}

std::string wholeMebibytes(double bytes) { return fmt::format("{:.0f}", bytes / mebibyte); }

std::string sizeText(std::int64_t bytes) {
    if (bytes < 1024) return countText(bytes, "byte", "bytes");
    // Floored, not rounded: 1048575 bytes gives 1023.999, shown as "1023 KiB" rather than "1024
    // KiB".
    if (bytes < 1048576) return fmt::format("{:.0f} KiB", std::floor(bytes / 1024.0));
    if (bytes < 1073741824) return fmt::format("{:.1f} MiB", bytes / mebibyte);
    return fmt::format("{:.1f} GiB", bytes / (mebibyte * 1024));
}

std::string clockText(double seconds) {
    // The negated test also catches NaN. 359999 s is 99:59:59.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    // Rounded to the nearest second before splitting: 3599.6 becomes 3600 and shows as "1:00:00".
    const auto whole = static_cast<long long>(seconds + 0.5);
    if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string countText(std::int64_t count, const char* one, const char* many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

std::string groupedCountText(std::int64_t count, const char* one, const char* many) {
    return groupedNumber(count) + " " + (count == 1 ? one : many);
}

double roundedToMilliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }
