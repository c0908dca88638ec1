#include "monthly/monthly_means.hpp"

#include <algorithm>
#include <bit>

namespace crop {

std::span<float> MonthMeans::Surface(int variable) {
    return SurfaceMonthMean.Slice((variable - 1) * Points, Points);
}

std::span<float> MonthMeans::Level(int variable) {
    return LevelMonthMean.Slice((variable - 1) * Points * Levels, Points * Levels);
}

MonthMeans CreateMonthMeans(const ArrayShape& shape) {
    MonthMeans means;
    means.SurfaceMonthMean =
        FloatArray::Create("SurfaceMonthMean", {shape.Points, shape.SurfaceVariables});
    means.LevelMonthMean =
        FloatArray::Create("LevelMonthMean", {shape.Points, shape.Levels, shape.LevelVariables});
    means.SurfaceMonthUndefined =
        FlagArray::Create("SurfaceMonthUndefined", {shape.Points, shape.SurfaceVariables});
    means.LevelMonthUndefined = FlagArray::Create(
        "LevelMonthUndefined", {shape.Points, shape.Levels, shape.LevelVariables});
    means.Points = shape.Points;
    means.Levels = shape.Levels;
    means.SurfaceGrids = shape.SurfaceVariables;
    return means;
}

void AddDay(MonthMeans& means, int64_t grid, int64_t firstPoint, std::span<const float> values,
            float OutputUndef) {
    const bool surface = grid < means.SurfaceGrids;
    const int64_t start = (surface ? grid : grid - means.SurfaceGrids) * means.Points + firstPoint;
    float* __restrict sum =
        (surface ? means.SurfaceMonthMean.Data() : means.LevelMonthMean.Data()) + start;
    uint8_t* __restrict undefined =
        (surface ? means.SurfaceMonthUndefined.Data() : means.LevelMonthUndefined.Data()) + start;
    const float* __restrict day = values.data();
    const std::size_t n = values.size();
    // Sums run in float, day by day from 0.0: results must match single
    // precision bit for bit (0.0 + -0.0 is 0.0, so the first day is added too).
    if (means.DaysAdded == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] = 0.0f + day[i];
            undefined[i] = static_cast<uint8_t>(day[i] == OutputUndef);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            sum[i] = sum[i] + day[i];
            undefined[i] |= static_cast<uint8_t>(day[i] == OutputUndef);
        }
    }
}

namespace {

void Close(FloatArray& sums, const FlagArray& undefined, float divisor, float OutputUndef) {
    float* __restrict value = sums.Data();
    const uint8_t* __restrict marked = undefined.Data();
    const int64_t n = sums.Size();
    const auto undefinedBits = std::bit_cast<uint32_t>(OutputUndef);
    for (int64_t i = 0; i < n; ++i) {
        // Chosen bitwise, so that the loop vectorises.
        const uint32_t keep = static_cast<uint32_t>(marked[i] != 0) - 1u;
        const auto mean = std::bit_cast<uint32_t>(value[i] / divisor);
        value[i] = std::bit_cast<float>((mean & keep) | (undefinedBits & ~keep));
    }
}

}  // namespace

void CloseMonth(MonthMeans& means, float OutputUndef) {
    const auto divisor = static_cast<float>(means.DaysAdded);
    Close(means.SurfaceMonthMean, means.SurfaceMonthUndefined, divisor, OutputUndef);
    Close(means.LevelMonthMean, means.LevelMonthUndefined, divisor, OutputUndef);
    means.DaysAdded = 0;
}

}  // namespace crop
