// The daily program's output: every selected variable's grid, every day.
#pragma once

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/walk.hpp"

namespace crop {

// With two threads or more, the grids of a day are written on a thread of the
// sink's own while the next day is read and reduced; Settle, before the next
// day prints anything, waits for them, so that every message and every stop
// comes where writing at once would have put it.
class DailySink final : public Sink {
  public:
    DailySink() = default;
    DailySink(const DailySink&) = delete;
    DailySink& operator=(const DailySink&) = delete;
    ~DailySink() override;

    int Prepare(const RunState& state, int threads) override;
    void TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) override;
    bool DayEnd(RunState& state, std::ostream& out) override;
    void MonthEnd(RunState&, std::ostream&) override {}
    bool Settle(std::ostream& out) override;
    void Release() override;

  private:
    // One day deep: a day's slot of the month's day stacks, all that the
    // day's grids are written from.
    struct DayStacks {
        FloatArray SurfaceDayStack;  // X, Y, surface variable
        FloatArray LevelDayStack;    // X, Y, level, level variable
    };

    void Write(const DayStacks& day, const std::string& stamp, std::vector<float>& record,
               std::ostream& out) const;
    void WriteInBackground(const std::stop_token& stop);

    const RunState* state_ = nullptr;  // settings and selection, fixed for the walk
    int64_t points_ = 0;
    int64_t surfaceGrids_ = 0;
    int64_t levels_ = 0;
    // The day being reduced, and with a writer the day being written.
    std::array<DayStacks, 2> days_;
    std::size_t current_ = 0;
    std::vector<float> record_;  // the crop window of one variable, all its levels

    // The writer's, guarded by mutex_ while it runs.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;    // a day handed over and not yet written
    bool unsettled_ = false;  // a day handed over and not yet settled
    std::size_t writing_ = 0;
    std::string stamp_;
    std::ostringstream messages_;  // what its writes reported, not yet printed
    std::exception_ptr failure_;
    std::vector<float> writerRecord_;
    std::jthread writer_;  // last: started last, stopped first
};

inline constexpr ProgramVariant DailyProgram{
    "daycrop", TemplateVariant::Daily, DailySummaryTexts, '!', std::nullopt, false, DailyDescriptor,
};

}  // namespace crop
