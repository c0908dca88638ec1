/*
 * Adds each day's values into per-point running sums, with an undefined flag beside each, and
 * turns them into means at month end. Create sizes the arrays. AddDay takes each block of a day,
 * EndDay counts the day, and CloseMonth divides by that count and resets it. The reset makes the
 * next AddDay restart the sums rather than add to the closed means.
 */
#include "monthly/monthly_means.hpp"

#include <bit>

namespace crop {

namespace {

// Each sum of `sums` divided by `divisor`, or `outputUndef` where `undefined`
// is set.
void Close(FloatArray& sums, const FlagArray& undefined, float divisor, float outputUndef) {
    float* __restrict value = sums.Data();
    const uint8_t* __restrict marked = undefined.Data();
    const int64_t n = sums.Size();
    const auto undefinedBits = std::bit_cast<uint32_t>(outputUndef);
    for (int64_t i = 0; i < n; ++i) {
        // Chosen bitwise, so that the loop vectorises.
        const uint32_t keep = static_cast<uint32_t>(marked[i] != 0) - 1u;
        const auto mean = std::bit_cast<uint32_t>(value[i] / divisor);
        // keep is 0xFFFFFFFF for an unmarked value (0 - 1 wraps) and 0 for a marked one (1 - 1),
        // so the mask selects either the mean's bits or outputUndef's bits. The division is done
        // for marked values too, and its result is discarded.
        value[i] = std::bit_cast<float>((mean & keep) | (undefinedBits & ~keep));
    }
}

}  // namespace

// Surface arrays are points by surface variables and level arrays are points by levels by level
// variables. The flags have the same shapes as the sums, so one offset serves both.
MonthMeans MonthMeans::Create(const ArrayShape& shape, float outputUndef) {
    MonthMeans means;
    means.surfaceMeans_ =
        FloatArray::Create("SurfaceMonthMean", {shape.Points, shape.SurfaceVariables});
    means.levelMeans_ =
        FloatArray::Create("LevelMonthMean", {shape.Points, shape.Levels, shape.LevelVariables});
    means.surfaceUndefined_ =
        FlagArray::Create("SurfaceMonthUndefined", {shape.Points, shape.SurfaceVariables});
    means.levelUndefined_ = FlagArray::Create("LevelMonthUndefined",
                                              {shape.Points, shape.Levels, shape.LevelVariables});
    means.points_ = shape.Points;
    means.levels_ = shape.Levels;
    means.surfaceGrids_ = shape.SurfaceVariables;
    means.outputUndef_ = outputUndef;
    return means;
}

void MonthMeans::AddDay(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    const bool surface = grid < surfaceGrids_;
    // Surface and level arrays are numbered apart. E.g. with 4 surface variables and 50 points,
    // grid 6 is level grid 2 and starts at 2*50 + firstPoint in the level arrays.
    const int64_t start = (surface ? grid : grid - surfaceGrids_) * points_ + firstPoint;
    float* __restrict sum = (surface ? surfaceMeans_.Data() : levelMeans_.Data()) + start;
    uint8_t* __restrict undefined =
        (surface ? surfaceUndefined_.Data() : levelUndefined_.Data()) + start;
    const float* __restrict day = values.data();
    const std::size_t n = values.size();
    const float outputUndef = outputUndef_;
    // Sums run in float, day by day from 0.0: results must match single
    // precision bit for bit (0.0 + -0.0 is 0.0, so the first day is added too).
    if (daysAdded_ == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] = 0.0f + day[i];
            // The first day sets each flag outright, clearing whatever the previous month left.
            undefined[i] = static_cast<uint8_t>(day[i] == outputUndef);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] = sum[i] + day[i];
            // Once any day's value equals outputUndef exactly, |= keeps the value marked for the
            // rest of the month.
            undefined[i] |= static_cast<uint8_t>(day[i] == outputUndef);
        }
    }
}

void MonthMeans::CloseMonth() {
    // daysAdded_ counts the EndDay calls since the last close, e.g. 31 for a full January, or
    // fewer in a first month that starts partway through.
    const auto divisor = static_cast<float>(daysAdded_);
    Close(surfaceMeans_, surfaceUndefined_, divisor, outputUndef_);
    Close(levelMeans_, levelUndefined_, divisor, outputUndef_);
    daysAdded_ = 0;
}

std::span<const float> MonthMeans::Surface(int variable) const {
    return surfaceMeans_.Slice((variable - 1) * points_, points_);
}

std::span<const float> MonthMeans::Level(int variable) const {
    // With 100 points and 3 levels, variable 2's levels start at offset 300 and span 300 values.
    return levelMeans_.Slice((variable - 1) * points_ * levels_, points_ * levels_);
}

void MonthMeans::Release() {
    surfaceMeans_.Release();
    levelMeans_.Release();
    surfaceUndefined_.Release();
    levelUndefined_.Release();
}

}  // namespace crop
