// The daily program's output: every selected variable's grid, every day.
#pragma once

#include <vector>

#include "shared/walk.hpp"

namespace crop {

class DailySink final : public Sink {
  public:
    void Prepare(const RunState& state) override;
    void TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) override;
    void DayEnd(RunState& state, std::ostream& out) override;
    void MonthEnd(RunState&, std::ostream&) override {}
    void Release() override;

  private:
    int64_t points_ = 0;
    int64_t surfaceGrids_ = 0;
    int64_t levels_ = 0;
    // One day deep: the current day's slot of the month's day stacks, all
    // that the day's grids are written from.
    FloatArray SurfaceDayStack;  // X, Y, surface variable
    FloatArray LevelDayStack;    // X, Y, level, level variable
    std::vector<float> record_;  // the crop window of one variable, all its levels
};

inline constexpr ProgramVariant DailyProgram{
    "daycrop", TemplateVariant::Daily, DailySummaryTexts, '!', std::nullopt, false, DailyDescriptor,
};

}  // namespace crop
