// What the walk knows about the day being processed.
#pragma once

#include <string>

#include "shared/calendar.hpp"

namespace crop {

struct DayState {
    Date CurrentDate;
    Date PreviousDate;
    std::string DayStamp;          // YYYYMMDD of CurrentDate
    std::string PreviousDayStamp;  // YYYYMMDD of PreviousDate
};

}  // namespace crop
