// The daily statistics: one value per grid point from a day's time steps.
#pragma once

#include <array>
#include <span>

#include "shared/catalogue.hpp"

namespace crop {

// The values that mark a point undefined: on the way in, in the run files;
// on the way out, in the daily values and the outputs.
struct UndefinedMarkers {
    float UndefValue;   // undefined in the run files
    float OutputUndef;  // undefined in the outputs
};

// The day's steps of one variable over a run of points: `Count` arrays as long
// as the daily values asked for, in time order.
struct DaySteps {
    std::array<const float*, SurfaceSlotsPerWindow> Step{};
    int Count = 0;
};

// The daily value of every point by the variable's rule (`rule`): each step
// value corrected on the way in (UndefValue to OutputUndef, then the clamp of
// the NonNegativeVariables), reduced in time order in single precision, then
// offset or scaled; OutputUndef where a corrected step is OutputUndef. Without
// any step of its own window the day has nothing to reduce, and every point
// is OutputUndef, so every daily value is a value or OutputUndef.
void ComputeDaily(const VariableEntry& rule, const DaySteps& steps, UndefinedMarkers markers,
                  std::span<float> daily);

}  // namespace crop
