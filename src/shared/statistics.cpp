#include "shared/statistics.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <span>

namespace crop {

namespace {

// Points are reduced a block at a time, step by step over the block, so that
// the loops carry no branch and the compiler can vectorise them; each point
// still sees its steps in time order.
constexpr std::size_t BlockPoints = 512;

// One step of a block of points into the values held so far. The pointers never
// overlap; saying so lets the compiler vectorise the loop.
template <DailyStatistic Statistic, bool Clamp>
void AddStep(const float* __restrict step, float* __restrict held, uint32_t* __restrict undefined,
             std::size_t n, float undef, float outUndef) {
    for (std::size_t i = 0; i < n; ++i) {
        const float input = step[i];
        float value = input == undef ? outUndef : input;
        if constexpr (Clamp) {
            // Undefined input stays undefined: an unmeasured rain is no measured zero.
            value = value < 0.0f && value != outUndef ? 0.0f : value;
        }
        undefined[i] |= static_cast<uint32_t>(value == outUndef);
        // Strict comparisons: a NaN step is never taken by max or min.
        if constexpr (Statistic == DailyStatistic::Max) {
            held[i] = value > held[i] ? value : held[i];
        } else if constexpr (Statistic == DailyStatistic::Min) {
            held[i] = value < held[i] ? value : held[i];
        } else {
            held[i] = held[i] + value;
        }
    }
}

// One pass over the grid: each step value is corrected on the way in (undefined
// input to OutputUndef, then the clamp) and reduced by the variable's rule.
// Sums run in float, step by step from 0.0: results must match single
// precision bit for bit.
template <DailyStatistic Statistic, bool Clamp>
void Reduce(const VariableEntry& rule, const DaySteps& steps, Markers markers,
            std::span<float> daily) {
    const float count = static_cast<float>(steps.Count);
    const float start = Statistic == DailyStatistic::Max   ? -FLT_MAX
                        : Statistic == DailyStatistic::Min ? FLT_MAX
                                                           : 0.0f;
    const float undef = markers.UndefValue;
    const float outUndef = markers.OutputUndef;
    std::array<float, BlockPoints> held;
    std::array<uint32_t, BlockPoints> undefined;  // as wide as a float: one vector lane each
    for (std::size_t first = 0; first < daily.size(); first += BlockPoints) {
        const std::size_t n = std::min(BlockPoints, daily.size() - first);
        std::fill_n(held.begin(), n, start);
        std::fill_n(undefined.begin(), n, 0u);
        for (int k = 0; k < steps.Count; ++k) {
            AddStep<Statistic, Clamp>(steps.Step[static_cast<std::size_t>(k)] + first, held.data(),
                                      undefined.data(), n, undef, outUndef);
        }
        for (std::size_t i = 0; i < n; ++i) {
            float result = held[i];
            if constexpr (Statistic == DailyStatistic::Mean) {
                result = result / count;
            }
            if (rule.Kelvin) {
                result = result - KelvinOffset;
            }
            if (rule.Scaled) {
                result = result * AccumulationScale;
            }
            daily[first + i] = undefined[i] != 0 ? outUndef : result;
        }
    }
}

template <DailyStatistic Statistic>
void Reduce(const VariableEntry& rule, const DaySteps& steps, Markers markers,
            std::span<float> daily) {
    if (rule.ClampNegatives) {
        Reduce<Statistic, true>(rule, steps, markers, daily);
    } else {
        Reduce<Statistic, false>(rule, steps, markers, daily);
    }
}

}  // namespace

void ComputeDaily(const VariableEntry& rule, const DaySteps& steps, Markers markers,
                  std::span<float> daily) {
    if (steps.Count == 0) {
        std::fill(daily.begin(), daily.end(), markers.OutputUndef);
        return;
    }
    switch (rule.Statistic) {
        case DailyStatistic::Mean:
            Reduce<DailyStatistic::Mean>(rule, steps, markers, daily);
            break;
        case DailyStatistic::Sum:
            Reduce<DailyStatistic::Sum>(rule, steps, markers, daily);
            break;
        case DailyStatistic::Max:
            Reduce<DailyStatistic::Max>(rule, steps, markers, daily);
            break;
        case DailyStatistic::Min:
            Reduce<DailyStatistic::Min>(rule, steps, markers, daily);
            break;
    }
}

}  // namespace crop
