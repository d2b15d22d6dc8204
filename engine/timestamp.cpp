#include "engine/timestamp.h"

#include <chrono>

namespace {

// Days from 1970-01-01 to the first day of the month, by the proleptic Gregorian
// calendar, for any year the field may hold: the calendar repeats every 400 years
// (146097 days), so std::chrono counts within the year's 400-year cycle, a year it can
// always hold.
std::int64_t daysToMonthStart(std::int64_t year, unsigned month) {
    constexpr std::int64_t cycleYears = 400;
    constexpr std::int64_t cycleDays = 146097;
    const std::int64_t cycles = (year >= 0 ? year : year - (cycleYears - 1)) / cycleYears;
    const std::chrono::year yearInCycle{static_cast<int>(year - cycles * cycleYears)};
    const std::chrono::sys_days monthStart{yearInCycle / std::chrono::month{month} / 1};
    return cycles * cycleDays + monthStart.time_since_epoch().count();
}

}  // namespace

std::int32_t calendarToTimestamp(const platform::CalendarTime& time) {
    // The month chooses a row of the day count; any other field is plain arithmetic.
    if (time.month < 1 || time.month > 12) return -1;
    const std::int64_t days = daysToMonthStart(time.year, static_cast<unsigned>(time.month)) +
                              (std::int64_t{time.day} - 1);
    const std::int64_t seconds =
        days * 86400 + std::int64_t{time.hour} * 3600 + std::int64_t{time.minute} * 60 +
        std::int64_t{time.second};
    if (seconds < 0 || seconds > INT32_MAX) return -1;
    return static_cast<std::int32_t>(seconds);
}

std::int32_t localTimestamp() {
    return calendarToTimestamp(platform::localCalendarTime());
}
