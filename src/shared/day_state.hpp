// What the walk knows about the day being processed.
#pragma once

#include <cstdint>
#include <string>

#include "shared/calendar.hpp"

namespace crop {

struct DayState {
    Date CurrentDate;
    Date PreviousDate;
    std::string DayStamp;          // YYYYMMDD of CurrentDate
    std::string PreviousDayStamp;  // YYYYMMDD of PreviousDate
    // Set to 0 at the start of every day.
    int32_t AccumulationSteps = 0;
    int32_t InstantSteps = 0;
    int32_t LevelSteps = 0;
    int32_t MissingSurfaceFiles = 0;
    int32_t MissingLevelFiles = 0;
};

}  // namespace crop
