// The daily program's output: every selected variable's grid, every day.
#pragma once

#include <vector>

#include "shared/walk.hpp"

namespace crop {

class DailySink final : public Sink {
  public:
    void Prepare(RunState& state) override;
    void DayEnd(RunState& state, int dayOfMonth, std::ostream& out) override;
    void MonthEnd(RunState&, std::ostream&) override {}
    void Release(RunState&) override {}

  private:
    std::vector<float> record_;  // the crop window of one variable, all its levels
};

inline constexpr ProgramVariant DailyProgram{
    "daycrop", TemplateVariant::Daily, DailySummaryTexts, '!', std::nullopt, false, DailyDescriptor,
};

}  // namespace crop
