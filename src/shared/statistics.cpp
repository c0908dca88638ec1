#include "shared/statistics.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <span>

#include "shared/catalogue.hpp"
#include "shared/mask.hpp"
#include "shared/run_files.hpp"

namespace crop {

namespace {

// The day's steps of one variable: `Count` slices of one length, in time order.
struct DaySteps {
    std::array<const float*, SurfaceSlotsPerWindow> Step{};
    int Count = 0;
};

struct Markers {
    float UndefValue;   // undefined in the run files
    float OutputUndef;  // undefined in the outputs
};

// One pass over the grid: each step value is corrected on the way in (undefined
// input to OutputUndef, then the clamp) and reduced by the variable's rule.
// Sums run in float, step by step from 0.0: results must match single
// precision bit for bit.
template <DailyStatistic Statistic>
void Reduce(const VariableEntry& rule, const DaySteps& steps, Markers markers,
            std::span<float> daily) {
    const float count = static_cast<float>(steps.Count);
    for (std::size_t p = 0; p < daily.size(); ++p) {
        float held = 0.0f;
        if constexpr (Statistic == DailyStatistic::Max) {
            held = -FLT_MAX;
        } else if constexpr (Statistic == DailyStatistic::Min) {
            held = FLT_MAX;
        }
        bool undefined = false;
        for (int k = 0; k < steps.Count; ++k) {
            float value = steps.Step[static_cast<std::size_t>(k)][p];
            if (value == markers.UndefValue) {
                value = markers.OutputUndef;
            }
            // Undefined input stays undefined: an unmeasured rain is no measured zero.
            if (rule.ClampNegatives && value < 0.0f && value != markers.OutputUndef) {
                value = 0.0f;
            }
            if (value == markers.OutputUndef) {
                undefined = true;
                break;
            }
            // Strict comparisons: a NaN step is never taken by max or min.
            if constexpr (Statistic == DailyStatistic::Max) {
                if (value > held) {
                    held = value;
                }
            } else if constexpr (Statistic == DailyStatistic::Min) {
                if (value < held) {
                    held = value;
                }
            } else {
                held = held + value;
            }
        }
        if (undefined) {
            daily[p] = markers.OutputUndef;
            continue;
        }
        if constexpr (Statistic == DailyStatistic::Mean) {
            held = held / count;
        }
        if (rule.Kelvin) {
            held = held - KelvinOffset;
        }
        if (rule.Scaled) {
            held = held * AccumulationScale;
        }
        daily[p] = held;
    }
}

// The daily value of one variable. Without any step of its own window the day
// has nothing to reduce, and every point is OutputUndef.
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

}  // namespace

void ComputeSurfaceDaily(int dayOfMonth, const Selection& selection, const DayState& day,
                         float UndefValue, float OutputUndef, WorkingArrays& arrays) {
    const Markers markers{UndefValue, OutputUndef};
    const std::span<const float> mask(arrays.MaskGrid.Data(),
                                      static_cast<std::size_t>(arrays.MaskGrid.Size()));
    for (int v = 1; v <= selection.SurfaceVariableCount; ++v) {
        const int32_t position = selection.SurfaceIndexList[static_cast<std::size_t>(v - 1)];
        const VariableEntry& rule = Variable(position);
        DaySteps steps;
        steps.Count =
            rule.Window == StepWindow::Accumulation ? day.AccumulationSteps : day.InstantSteps;
        for (int k = 1; k <= steps.Count; ++k) {
            steps.Step[static_cast<std::size_t>(k - 1)] = arrays.SurfaceStep(k, v).data();
        }
        const std::span<float> daily = arrays.SurfaceDay(dayOfMonth, v);
        ComputeDaily(rule, steps, markers, daily);
        if (arrays.MaskGrid.Exists()) {
            ApplySoilMask(position, mask, OutputUndef, daily);
        }
    }
}

void ComputeLevelDaily(int dayOfMonth, const Selection& selection, const DayState& day,
                       float UndefValue, float OutputUndef, WorkingArrays& arrays,
                       std::ostream& out) {
    const Markers markers{UndefValue, OutputUndef};
    for (int n = 1; n <= selection.LevelVariableCount; ++n) {
        const int32_t position = selection.LevelVariableIndexList[static_cast<std::size_t>(n - 1)];
        DaySteps steps;
        steps.Count = day.LevelSteps;
        for (int s = 1; s <= steps.Count; ++s) {
            steps.Step[static_cast<std::size_t>(s - 1)] = arrays.LevelStep(s, n).data();
        }
        ComputeDaily(Variable(position), steps, markers, arrays.LevelDay(dayOfMonth, n));
    }
    ReportMissingLevelFiles(day, out);
}

}  // namespace crop
