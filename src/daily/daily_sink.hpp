// The daily program's output: every selected variable's grid, every day.
#pragma once

#include <array>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "shared/texts.hpp"
#include "shared/walk.hpp"
#include "shared/worker_pool.hpp"

namespace crop {

// With two threads or more, the grids of a day are written on a thread of the
// sink's own while the next day is read and reduced. That thread has standard
// output to itself: the walk prints nothing before Settle has waited for the
// day's grids, so every message and every stop comes where writing at once
// would have put it.
class DailySink final : public Sink {
  public:
    void Prepare(const RunState& state) override;
    // Only a run that writes its outputs needs the writer.
    bool WritesInBackground(const RunState& state) const override;
    bool StartBackground() override;
    void TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) override;
    void DayEnd(const RunState& state, std::ostream& out) override;
    void MonthEnd(const RunState&, std::ostream&) override {}
    void Settle() override;
    void Release() override;

  private:
    // One day's values of every selected variable, all that the day's grids
    // are written from.
    struct DayStacks {
        FloatArray SurfaceDayStack;  // X, Y, surface variable
        FloatArray LevelDayStack;    // X, Y, level, level variable
    };

    void Write(const DayStacks& day, const std::string& stamp, std::vector<float>& record,
               std::ostream& out) const;

    const RunState* state_ = nullptr;  // settings and selection, fixed for the walk
    int64_t points_ = 0;
    int64_t surfaceGrids_ = 0;
    int64_t levels_ = 0;
    // The day being reduced, and with a writer the day being written.
    std::array<DayStacks, 2> days_;
    std::size_t current_ = 0;
    std::vector<float> record_;                 // the crop window of one variable, all its levels
    std::vector<float> writerRecord_;           // the same, for the writer
    std::optional<std::future<void>> written_;  // the day handed to the writer, until Settle
    TaskThread writer_;                         // last: stopped before the rest goes
};

inline constexpr ProgramVariant DailyProgram{
    .ProgramName = "daycrop",
    .Template = TemplateVariant::Daily,
    .Summary = DailySummaryTexts,
    .SurfaceNoticeEnding = text::DailySurfaceNoticeEnding,
    .FixedOutputUndef = std::nullopt,
    .PeriodCountsMonths = false,
    .Descriptor = DailyDescriptor,
};

}  // namespace crop
