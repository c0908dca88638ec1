// Gathering of a day's time steps from the surface and level run files.
#pragma once

#include <ostream>
#include <string>

#include "shared/configuration.hpp"
#include "shared/day_state.hpp"
#include "shared/selection.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

// RunDirectory/2D/RunLabel RunStartStamp+STAMP HH_2D.bin (or 3D), not cut.
std::string RunFileName(const RunConfig& config, const CalendarState& calendar, char dimension,
                        const std::string& stamp, const char* hour);

// Opens the surface run files that a selected variable needs, in slot order,
// reading each selected record straight into its step of SurfaceStepBuffer;
// reports every file that cannot be opened. Sets the day's surface counters.
void GatherSurfaceSteps(const RunConfig& config, const CalendarState& calendar,
                        const Selection& selection, DayState& day, WorkingArrays& arrays,
                        std::ostream& out);

// The day's surface notice, when files were missing; `ending` is the last
// character of its line ('!' daily, ':' monthly).
void ReportMissingSurfaceFiles(const DayState& day, char ending, std::ostream& out);

// The day's level notice, when level files were missing; it ends with '!' in
// both programs.
void ReportMissingLevelFiles(const DayState& day, std::ostream& out);

// Opens the day's four level run files and keeps the selected levels of every
// selected level variable as one step each. Sets the day's level counters.
void GatherLevelSteps(const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, DayState& day, WorkingArrays& arrays,
                      std::ostream& out);

}  // namespace crop
