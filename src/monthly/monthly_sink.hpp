// The monthly program's output: at every month end the month's means, one
// grid per selected variable.
#pragma once

#include <vector>

#include "monthly/monthly_means.hpp"
#include "shared/texts.hpp"
#include "shared/walk.hpp"

namespace crop {

// A month's grids are written at once, on the walk's thread, before the next
// day is read: nothing is left to settle.
class MonthlySink final : public Sink {
  public:
    void Prepare(const RunState& state) override;
    void TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) override;
    void DayEnd(const RunState& state, std::ostream& out) override;
    void MonthEnd(const RunState& state, std::ostream& out) override;
    void Release() override;

  private:
    MonthMeans means_;
    std::vector<float> record_;  // the crop window of one variable, all its levels
};

// Undefined output of the monthly program, whatever InputFile.txt says.
inline constexpr float MonthlyOutputUndef = -9999000.0f;

inline constexpr ProgramVariant MonthlyProgram{
    .ProgramName = "monthcrop",
    .Template = TemplateVariant::Monthly,
    .Summary = MonthlySummaryTexts,
    .SurfaceNoticeEnding = text::MonthlySurfaceNoticeEnding,
    .FixedOutputUndef = MonthlyOutputUndef,
    .PeriodCountsMonths = true,
    .Descriptor = MonthlyDescriptor,
};

}  // namespace crop
