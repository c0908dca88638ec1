// Month lengths, the previous day and the fixed-width date texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace crop {

struct Date {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
};

using MonthTable = std::array<int32_t, 12>;  // January first

inline constexpr MonthTable GregorianMonthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
inline constexpr MonthTable Month360Days{30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

// Length of `month` (1-12). Under the Gregorian calendar every call first sets
// February of `table` for `year`, whatever month is asked for, so the table
// always carries February of the latest year asked about.
int32_t lastdaycheck(int32_t year, int32_t month, MonthTable& table, bool gregorian);

// The calendar day before `current`, in the calendar whose lengths `table` holds.
Date PreviousDay(Date current, const MonthTable& table);

// `value` zero-padded to `width` digits; a value that does not fit (a negative
// one) fills the field with asterisks.
std::string StampField(int32_t value, int width);

// YYYYMMDD.
std::string DateStamp(Date date);

// YYYYMMDDHH.
std::string HourStamp(Date date, int32_t hour);

}  // namespace crop
