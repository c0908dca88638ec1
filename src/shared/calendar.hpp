// Month lengths, the previous day and the fixed-width date texts.
#pragma once

#include <cstdint>
#include <string>

namespace crop {

struct Date {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
};

// The calendar in force: the Gregorian one, or twelve months of 30 days.
enum class CalendarKind { Gregorian, Days360 };

// Length of `month` (1-12) of `year` in the calendar `kind`.
int32_t lastdaycheck(int32_t year, int32_t month, CalendarKind kind);

// The calendar day before `current` in the calendar `kind`.
Date PreviousDay(Date current, CalendarKind kind);

// `value` zero-padded to `width` digits; a value that does not fit (a negative
// one) fills the field with asterisks.
std::string StampField(int32_t value, int width);

// YYYYMMDD.
std::string DateStamp(Date date);

// YYYYMMDDHH.
std::string HourStamp(Date date, int32_t hour);

}  // namespace crop
