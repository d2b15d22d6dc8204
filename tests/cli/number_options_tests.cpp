// The numbers of the command line, read strictly: a count (--count, --size, --rate) is
// decimal digits only, 0 to 2,147,483,647; a size (--reserve) decimal digits with an
// optional K, M, G or T (powers of 1024), at most 2^63 - 1 bytes. Whatever else a
// conversion routine might take ("1e3", "0x10", " 5", "+5") is refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/options.h"

namespace {

template <class Number>
using Parse = bool (*)(const std::string&, Number&);

template <class Number>
struct Taken {
    const char* text;
    Number value;
};

template <class Number, std::size_t count>
void expectTaken(Parse<Number> parse, const Taken<Number> (&cases)[count]) {
    for (const Taken<Number>& c : cases) {
        SCOPED_TRACE(c.text);
        Number value = -1;
        ASSERT_TRUE(parse(c.text, value));
        EXPECT_EQ(value, c.value);
    }
}

template <class Number, std::size_t count>
void expectRefused(Parse<Number> parse, const char* const (&texts)[count]) {
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Number value = 12345;
        EXPECT_FALSE(parse(text, value));
    }
}

TEST(CountOption, TakesDecimalDigitsUpToTheLargest32BitNumber) {
    const Taken<std::int32_t> cases[] = {
        {"0", 0},
        {"1", 1},
        {"100", 100},
        {"007", 7},
        {"2147483647", 2147483647},
        {"0002147483647", 2147483647},  // leading zeros do not count towards overflow
        {"00000000000000000000000000", 0},
    };
    expectTaken(parseCount, cases);
}

TEST(CountOption, RefusesAllElse) {
    const char* const refused[] = {
        "",
        "2147483648",            // one above the largest
        "4294967296",            // 2^32: would wrap to 0 in 32 bits
        "4294967297",            // would wrap to 1
        "9223372036854775808",   // 2^63
        "99999999999999999999",  // beyond 64 bits
        "-1",  "-0",  "+1",  " 1",  "1 ",  "1 2",  "\t1",  "1\n",
        "1e3", "0x10", "1.0", "1,000", "1_000", "1K", "1k", "abc", "1x", "$1F",
        "\xd9\xa1",  // ARABIC-INDIC DIGIT ONE: a digit, but not one of ours
    };
    expectRefused(parseCount, refused);
    // A text with a nul inside is not the number before the nul.
    std::int32_t value = 0;
    EXPECT_FALSE(parseCount(std::string("12\0" "3", 4), value));
}

constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;
constexpr std::int64_t gib = 1024 * mib;
constexpr std::int64_t tib = 1024 * gib;
constexpr std::int64_t largest = 9223372036854775807;

TEST(SizeOption, TakesBytesOrWholeNumbersOfKMGT) {
    const Taken<std::int64_t> cases[] = {
        {"0", 0},
        {"0K", 0},
        {"1", 1},
        {"4097", 4097},
        {"1K", kib},
        {"2500K", 2500 * kib},
        {"1M", mib},
        {"3M", 3 * mib},
        {"10G", 10 * gib},
        {"1T", tib},
        {"007M", 7 * mib},
        {"2147483648", 2147483648},  // sizes are not held to 32 bits
        {"9223372036854775807", largest},
        {"09223372036854775807", largest},
        // The largest of each suffix that fits: 2^63 - 1 bytes, shifted down.
        {"9007199254740991K", 9007199254740991 * kib},
        {"8796093022207M", 8796093022207 * mib},
        {"8589934591G", 8589934591 * gib},
        {"8388607T", 8388607 * tib},
    };
    expectTaken(parseSize, cases);
}

TEST(SizeOption, RefusesAllElse) {
    const char* const refused[] = {
        "", "K", "M", "G", "T",
        // One past 2^63 - 1 bytes, with and without a suffix; and 8 EiB, which no
        // suffix of ours names.
        "9223372036854775808", "9007199254740992K", "8796093022208M", "8589934592G",
        "8388608T", "8E", "1E", "99999999999999999999", "18446744073709551616",
        "18446744073709551617T",
        // Suffixes: upper case, one only, at the end, and none other.
        "1k", "1m", "1g", "1t", "1MB", "1MiB", "1B", "1P", "1KK", "1MK", "K1", "M5",
        // Signs, spaces, other notations.
        "-1", "-0", "+1", "+1M", " 5", "5 ", "10 M", "1.5G", "1,5G", "1e3", "1E3", "0x10",
        "0x10M", "1_000", "abc", "\xd9\xa1M",
    };
    expectRefused(parseSize, refused);
    std::int64_t bytes = 0;
    EXPECT_FALSE(parseSize(std::string("1\0M", 3), bytes));
}

}  // namespace
