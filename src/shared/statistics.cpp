#include "shared/statistics.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <span>
#include <utility>

namespace crop {

namespace {

constexpr uint32_t NegativeZeroBits = 0x80000000u;
constexpr uint32_t NegativeInfinityBits = 0xFF800000u;

// Each point is reduced in registers over its steps, whose count is a
// constant of the loop: the loop over points carries no branch and the
// compiler vectorises it, and each point still sees its steps in time order.
// Sums run in float, step by step from 0.0: results must match single
// precision bit for bit.
template <DailyStatistic Statistic, bool Clamp, int Steps>
void ReduceSteps(const DaySteps& steps, UndefinedMarkers markers, float offset, float scale,
                 std::span<float> daily) {
    std::array<const float*, Steps> step;
    for (int k = 0; k < Steps; ++k) {
        step[static_cast<std::size_t>(k)] = steps.Step[static_cast<std::size_t>(k)];
    }
    constexpr float start = Statistic == DailyStatistic::Max   ? -FLT_MAX
                            : Statistic == DailyStatistic::Min ? FLT_MAX
                                                               : 0.0f;
    constexpr auto count = static_cast<float>(Steps);
    const float undef = markers.UndefValue;
    const float outUndef = markers.OutputUndef;
    const auto outUndefBits = std::bit_cast<uint32_t>(outUndef);
    float* __restrict out = daily.data();
    const std::size_t n = daily.size();
    for (std::size_t i = 0; i < n; ++i) {
        float held = start;
        uint32_t undefined = 0;
        for (std::size_t k = 0; k < Steps; ++k) {
            const float input = step[k][i];
            // Undefined input to OutputUndef first, then the clamp.
            float value = input == undef ? outUndef : input;
            if constexpr (Clamp) {
                // value < 0.0 and value != OutputUndef, on the bits: a negative
                // number other than -0.0, -inf included, NaN never. Undefined
                // input stays undefined: an unmeasured rain is no measured zero.
                // (Written as a float comparison the loop would not vectorise.)
                const auto bits = std::bit_cast<uint32_t>(value);
                const auto negative =
                    static_cast<uint32_t>((bits > NegativeZeroBits) &
                                          (bits <= NegativeInfinityBits) & (bits != outUndefBits));
                value = std::bit_cast<float>(bits & (negative - 1u));  // 0.0 when negative
            }
            undefined |= static_cast<uint32_t>(value == outUndef);
            // Strict comparisons: a NaN step is never taken by max or min.
            if constexpr (Statistic == DailyStatistic::Max) {
                held = value > held ? value : held;
            } else if constexpr (Statistic == DailyStatistic::Min) {
                held = value < held ? value : held;
            } else {
                held = held + value;
            }
        }
        if constexpr (Statistic == DailyStatistic::Mean) {
            held = held / count;
        }
        // An offset of 0.0 and a scale of 1.0 leave every value as it is, bit for
        // bit: what a statistic holds is never a signalling NaN.
        const float result = (held - offset) * scale;
        // OutputUndef where a step was undefined, chosen bitwise: a selection of
        // floats by a flag would keep the compiler from vectorising the loop.
        const uint32_t keep = undefined - 1u;  // all ones when no step was undefined
        out[i] =
            std::bit_cast<float>((std::bit_cast<uint32_t>(result) & keep) | (outUndefBits & ~keep));
    }
}

template <DailyStatistic Statistic, bool Clamp, std::size_t... Count>
constexpr auto Kernels(std::index_sequence<Count...>) {
    return std::array{&ReduceSteps<Statistic, Clamp, static_cast<int>(Count) + 1>...};
}

template <DailyStatistic Statistic, bool Clamp>
void Reduce(const VariableEntry& rule, const DaySteps& steps, UndefinedMarkers markers,
            std::span<float> daily) {
    const float offset = rule.Kelvin ? KelvinOffset : 0.0f;
    const float scale = rule.Scaled ? AccumulationScale : 1.0f;
    // One kernel per step count, 1 to 8 (a level day has at most 4 steps).
    static constexpr auto kernels = Kernels<Statistic, Clamp>(
        std::make_index_sequence<static_cast<std::size_t>(SurfaceSlotsPerWindow)>{});
    kernels[static_cast<std::size_t>(steps.Count - 1)](steps, markers, offset, scale, daily);
}

template <DailyStatistic Statistic>
void Reduce(const VariableEntry& rule, const DaySteps& steps, UndefinedMarkers markers,
            std::span<float> daily) {
    if (rule.ClampNegatives) {
        Reduce<Statistic, true>(rule, steps, markers, daily);
    } else {
        Reduce<Statistic, false>(rule, steps, markers, daily);
    }
}

}  // namespace

void ComputeDaily(const VariableEntry& rule, const DaySteps& steps, UndefinedMarkers markers,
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
