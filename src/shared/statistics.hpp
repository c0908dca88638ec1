// The daily statistics: one value per grid point from a day's time steps.
#pragma once

#include <ostream>

#include "shared/configuration.hpp"
#include "shared/day_state.hpp"
#include "shared/selection.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

// Stores day `dayOfMonth` of every selected surface variable in
// SurfaceDayStack, applying the soil mask when `arrays.MaskGrid` exists. A
// variable without any step of its own window today is OutputUndef at every
// point, so every slot of the day holds a daily value or OutputUndef.
void ComputeSurfaceDaily(int dayOfMonth, const Selection& selection, const DayState& day,
                         float UndefValue, float OutputUndef, WorkingArrays& arrays);

// Stores day `dayOfMonth` of every selected level variable and level in
// LevelDayStack (OutputUndef everywhere on a day without any level step), then
// prints the day's level notice when files were missing.
void ComputeLevelDaily(int dayOfMonth, const Selection& selection, const DayState& day,
                       float UndefValue, float OutputUndef, WorkingArrays& arrays,
                       std::ostream& out);

}  // namespace crop
