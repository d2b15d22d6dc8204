// Numbers and sizes as the command line tells them: in its lines for people the same in
// every locale, and seconds in its events to the millisecond.
#pragma once

#include <cstdint>
#include <string>

// 12345678 as "12,345,678".
std::string groupedNumber(std::int64_t number);

// Bytes in whole MiB, rounded: 3670016 as "4".
std::string wholeMebibytes(double bytes);

// A size for people: bytes, KiB below a MiB, MiB with one decimal, GiB from 1 GiB on.
std::string sizeText(std::int64_t bytes);

// A time left: "4:05", "1:02:03"; "--:--" when unknown or beyond 99 hours.
std::string clockText(double seconds);

// "1 file", "3 files": `count`, then `one` or `many`.
std::string countText(std::int64_t count, const char* one, const char* many);
// The same with the count's thousands grouped: "12,345 files".
std::string groupedCountText(std::int64_t count, const char* one, const char* many);

// Seconds rounded to the millisecond, as the events carry them.
double roundedToMilliseconds(double seconds);
