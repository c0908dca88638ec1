// The monthly means: every point's daily values of a month averaged into one.
#pragma once

#include <cstdint>
#include <span>

#include "shared/working_arrays.hpp"

namespace crop {

// One value per grid point (and selected level) and selected variable, for
// the whole run. During a month it is the running sum of the month's days,
// added day by day in single precision from 0.0; CloseMonth turns it into the
// month's mean in place.
struct MonthMeans {
    FloatArray SurfaceMonthMean;  // X, Y, surface variable
    FloatArray LevelMonthMean;    // X, Y, level, level variable
    // Per value: one of the month's days so far is OutputUndef.
    FlagArray SurfaceMonthUndefined;
    FlagArray LevelMonthUndefined;
    int64_t Points = 0;
    int64_t Levels = 0;
    int64_t SurfaceGrids = 0;
    int32_t DaysAdded = 0;  // days of the current month added so far

    std::span<float> Surface(int variable);
    std::span<float> Level(int variable);
};

// Creates SurfaceMonthMean, then LevelMonthMean and the flags, given no value.
MonthMeans CreateMonthMeans(const ArrayShape& shape);

// Adds one block of one day's grid (numbered as the day's values are: the
// surface variables, then each level variable's levels) into the month's
// sums. The days of a month come in day order; blocks of one day that do not
// overlap may be added from several threads at once.
void AddDay(MonthMeans& means, int64_t grid, int64_t firstPoint, std::span<const float> values,
            float OutputUndef);

// Turns the sums of the DaysAdded days walked in the month into their means:
// each sum divided by the number of those days, OutputUndef where any of them
// is OutputUndef. The days before the extraction start in its first month
// were never computed and take no part. The next day added starts a month.
void CloseMonth(MonthMeans& means, float OutputUndef);

}  // namespace crop
