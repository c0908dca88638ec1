// What the walk knows about the day being processed.
#pragma once

#include <string>

#include "shared/calendar.hpp"

namespace crop {

struct DayState {
    Date CurrentDate;
    std::string DayStamp;          // YYYYMMDD of CurrentDate
    std::string PreviousDayStamp;  // YYYYMMDD of the day before CurrentDate
};

}  // namespace crop
