/*
 * Gives month lengths in the Gregorian or 360-day calendar, steps a date back one day, and formats
 * dates as fixed-width digit stamps.
 */
#include "shared/calendar.hpp"

#include <array>

namespace crop {

namespace {

// January first; February of a common year.
constexpr std::array<int32_t, 12> GregorianMonthDays{31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};

}  // namespace

int32_t lastdaycheck(int32_t year, int32_t month, CalendarKind kind) {
    if (kind == CalendarKind::Days360) {
        return 30;
    }
    if (month == 2) {
        // Truncating division: the rule holds for negative years as well.
        const bool leap = year % 4 == 0 && (year % 100 != 0 || (year / 100) % 4 == 0);
        return leap ? 29 : 28;
    }
    // month must be 1 to 12 here, because the index is not checked.
    return GregorianMonthDays[static_cast<std::size_t>(month - 1)];
}

Date PreviousDay(Date current, CalendarKind kind) {
    Date previous = current;
    previous.Day -= 1;
    // Stepping back from day 1 moves to the last day of the previous month, and from January to
    // December of the previous year. E.g. day 1 of month 3 in the 360-day calendar becomes day 30
    // of month 2.
    if (previous.Day <= 0) {
        previous.Month -= 1;
        if (previous.Month <= 0) {
            previous.Month = 12;
            previous.Year -= 1;
        }
        previous.Day = lastdaycheck(previous.Year, previous.Month, kind);
    }
    return previous;
}

std::string StampField(int32_t value, int width) {
    std::string digits = value < 0 ? std::string() : std::to_string(value);
    // A negative value, or one with more digits than width, gives asterisks: StampField(12345, 4)
    // is "****", while StampField(7, 2) is "07".
    if (value < 0 || static_cast<int>(digits.size()) > width) {
        return std::string(static_cast<std::size_t>(width), '*');
    }
    return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

std::string DateStamp(Date date) {
    return StampField(date.Year, 4) + StampField(date.Month, 2) + StampField(date.Day, 2);
}

std::string HourStamp(Date date, int32_t hour) {
    return DateStamp(date) + StampField(hour, 2);
}

}  // namespace crop
