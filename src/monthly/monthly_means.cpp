#include "monthly/monthly_means.hpp"

#include <algorithm>
#include <array>

namespace crop {

namespace {

// Points are averaged a block at a time, day by day over the block, so that
// the loops carry no branch and vectorise; each point still sees its days in
// day order.
constexpr std::size_t BlockPoints = 512;

// `days` full-grid slices of `length` values, `stride` apart, into `mean`.
void AverageDays(const float* first, int64_t stride, int64_t days, float OutputUndef,
                 std::span<float> mean) {
    const float divisor = static_cast<float>(days);
    std::array<float, BlockPoints> sum;
    std::array<uint32_t, BlockPoints> undefined;  // as wide as a float: one vector lane each
    for (std::size_t start = 0; start < mean.size(); start += BlockPoints) {
        const std::size_t n = std::min(BlockPoints, mean.size() - start);
        std::fill_n(sum.begin(), n, 0.0f);
        std::fill_n(undefined.begin(), n, 0u);
        for (int64_t d = 0; d < days; ++d) {
            const float* __restrict day = first + d * stride + start;
            float* __restrict held = sum.data();
            uint32_t* __restrict marked = undefined.data();
            for (std::size_t i = 0; i < n; ++i) {
                // Sums run in float, day by day: results must match single
                // precision bit for bit.
                marked[i] |= static_cast<uint32_t>(day[i] == OutputUndef);
                held[i] = held[i] + day[i];
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            mean[start + i] = undefined[i] != 0 ? OutputUndef : sum[i] / divisor;
        }
    }
}

}  // namespace

std::span<float> MonthMeans::Surface(int64_t points, int variable) {
    return {SurfaceMonthMean.Data() + (variable - 1) * points, static_cast<std::size_t>(points)};
}

std::span<float> MonthMeans::Level(int64_t points, int64_t levels, int variable) {
    const int64_t length = points * levels;
    return {LevelMonthMean.Data() + (variable - 1) * length, static_cast<std::size_t>(length)};
}

MonthMeans CreateMonthMeans(const ArrayShape& shape) {
    MonthMeans means;
    means.SurfaceMonthMean =
        FloatArray::Create("SurfaceMonthMean", {shape.Points, shape.SurfaceVariables});
    means.LevelMonthMean =
        FloatArray::Create("LevelMonthMean", {shape.Points, shape.Levels, shape.LevelVariables});
    return means;
}

void CloseMonth(WorkingArrays& arrays, int32_t firstDay, float OutputUndef, MonthMeans& means) {
    const ArrayShape& shape = arrays.Shape;
    const int64_t days = arrays.DaysInStack - firstDay + 1;
    for (int v = 1; v <= shape.SurfaceVariables; ++v) {
        AverageDays(arrays.SurfaceDay(firstDay, v).data(), shape.Points, days, OutputUndef,
                    means.Surface(shape.Points, v));
    }
    const int64_t levelLength = shape.Points * shape.Levels;
    for (int v = 1; v <= shape.LevelVariables; ++v) {
        AverageDays(arrays.LevelDay(firstDay, v).data(), levelLength, days, OutputUndef,
                    means.Level(shape.Points, shape.Levels, v));
    }
}

}  // namespace crop
