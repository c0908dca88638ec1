// The monthly means: every point's daily values of a month averaged into one.
#pragma once

#include <cstdint>

#include "shared/working_arrays.hpp"

namespace crop {

// One mean per grid point (and selected level) and selected variable, for the
// whole run; rewritten in full at every month end.
struct MonthMeans {
    FloatArray SurfaceMonthMean;  // X, Y, surface variable
    FloatArray LevelMonthMean;    // X, Y, level, level variable

    std::span<float> Surface(int64_t points, int variable);
    std::span<float> Level(int64_t points, int64_t levels, int variable);
};

// Creates SurfaceMonthMean, then LevelMonthMean, given no value.
MonthMeans CreateMonthMeans(const ArrayShape& shape);

// Averages days firstDay to LastDayOfMonth of the month's day stacks into
// `means`: each point's sum in single precision, day by day from 0.0, divided
// by the number of those days; OutputUndef where any of them is OutputUndef.
// The days before firstDay (the month's part before the extraction start) were
// never computed and take no part.
void CloseMonth(WorkingArrays& arrays, int32_t firstDay, float OutputUndef, MonthMeans& means);

}  // namespace crop
