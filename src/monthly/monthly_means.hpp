// The monthly means: every point's daily values of a month averaged into one.
#pragma once

#include <cstdint>
#include <span>

#include "shared/working_arrays.hpp"

namespace crop {

// One value per grid point (and selected level) and selected variable, for
// the whole run. During a month it holds the running sum of the month's days,
// added day by day in single precision from 0.0, and per value whether one of
// those days was undefined; CloseMonth turns the sums into the month's means
// in place.
class MonthMeans {
  public:
    MonthMeans() = default;
    // Creates the sums of the surface variables, then those of the level
    // variables, then their flags, given no value. `outputUndef` marks an
    // undefined day value and an undefined mean.
    static MonthMeans Create(const ArrayShape& shape, float outputUndef);

    // Adds one block of one day's grid (numbered as the day's values are: the
    // surface variables, then each level variable's levels) into the month's
    // sums. The days of a month come in day order; blocks of one day that do
    // not overlap may be added from several threads at once.
    void AddDay(int64_t grid, int64_t firstPoint, std::span<const float> values);

    // Once every block of the day is added: the day counts in the divisor.
    void EndDay() { ++daysAdded_; }

    // Turns the sums of the days added since the month began into their
    // means: each sum divided by the number of those days, outputUndef where
    // any of them is outputUndef. The days before the extraction start in its
    // first month were never computed and take no part. The next day added
    // starts a month.
    void CloseMonth();

    // The closed month's means of selected variable `variable` (from 1 in its
    // kind's list): one grid, or the variable's grids level after level.
    std::span<const float> Surface(int variable) const;
    std::span<const float> Level(int variable) const;

    // Frees the sums and flags.
    void Release();

  private:
    FloatArray surfaceMeans_;  // X, Y, surface variable
    FloatArray levelMeans_;    // X, Y, level, level variable
    // Per value: one of the month's days so far is outputUndef.
    FlagArray surfaceUndefined_;
    FlagArray levelUndefined_;
    int64_t points_ = 0;
    int64_t levels_ = 0;
    int64_t surfaceGrids_ = 0;
    float outputUndef_ = 0.0f;
    int32_t daysAdded_ = 0;  // days of the current month added so far
};

}  // namespace crop
