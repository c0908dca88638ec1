#include "daily/daily_sink.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "shared/grid_writer.hpp"

namespace crop {

namespace {

void CreateDayStacks(const ArrayShape& shape, FloatArray& surface, FloatArray& level) {
    surface = FloatArray::Create("SurfaceDayStack", {shape.Points, shape.SurfaceVariables});
    level = FloatArray::Create("LevelDayStack", {shape.Points, shape.Levels, shape.LevelVariables});
}

}  // namespace

DailySink::~DailySink() {
    if (writer_.joinable()) {
        writer_.request_stop();
        { const std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }
}

int DailySink::Prepare(const RunState& state, int threads) {
    state_ = &state;
    const ArrayShape& shape = state.Shape;
    points_ = shape.Points;
    surfaceGrids_ = shape.SurfaceVariables;
    levels_ = shape.Levels;
    CreateDayStacks(shape, days_[0].SurfaceDayStack, days_[0].LevelDayStack);
    ReserveOutputRecord(state.Config, state.Chosen, record_);
    if (!state.Config.SplitByVariable || threads < 2) {
        return 0;
    }
    CreateDayStacks(shape, days_[1].SurfaceDayStack, days_[1].LevelDayStack);
    ReserveOutputRecord(state.Config, state.Chosen, writerRecord_);
    try {
        writer_ = std::jthread([this](const std::stop_token& stop) { WriteInBackground(stop); });
    } catch (const std::system_error&) {
        return 0;  // written at once instead
    }
    return 1;
}

void DailySink::TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    DayStacks& day = days_[current_];
    float* stack = grid < surfaceGrids_
                       ? day.SurfaceDayStack.Data() + grid * points_
                       : day.LevelDayStack.Data() + (grid - surfaceGrids_) * points_;
    std::copy(values.begin(), values.end(), stack + firstPoint);
}

void DailySink::Write(const DayStacks& day, const std::string& stamp, std::vector<float>& record,
                      std::ostream& out) const {
    const int64_t levelLength = points_ * levels_;
    WriteSelectedGrids(
        state_->Config, state_->Chosen, stamp,
        [&](int v) { return day.SurfaceDayStack.Slice((v - 1) * points_, points_); },
        [&](int v) { return day.LevelDayStack.Slice((v - 1) * levelLength, levelLength); }, record,
        out);
}

bool DailySink::DayEnd(RunState& state, std::ostream& out) {
    if (!state.Config.SplitByVariable) {
        return true;
    }
    if (!writer_.joinable()) {
        Write(days_[current_], state.Day.DayStamp, record_, out);
        return true;
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !pending_; });
        stamp_ = state.Day.DayStamp;
        writing_ = current_;
        pending_ = true;
        unsettled_ = true;
    }
    changed_.notify_all();
    current_ = 1 - current_;  // the next day goes into the other stacks
    return false;
}

void DailySink::WriteInBackground(const std::stop_token& stop) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return pending_ || stop.stop_requested(); });
            if (!pending_) {
                return;
            }
        }
        // Only this thread touches the day being written, its stamp and its
        // messages until it is done with them.
        try {
            Write(days_[writing_], stamp_, writerRecord_, messages_);
        } catch (...) {
            // The grids of the day after the failed one are never tried, as
            // when written at once.
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            pending_ = false;
        }
        changed_.notify_all();
    }
}

bool DailySink::Settle(std::ostream& out) {
    if (!writer_.joinable()) {
        return false;
    }
    std::exception_ptr failure;
    bool ended = false;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !pending_; });
        ended = std::exchange(unsettled_, false);
        out << messages_.view();
        messages_.str({});
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ended;
}

void DailySink::Release() {
    for (DayStacks& day : days_) {
        day.SurfaceDayStack.Release();
        day.LevelDayStack.Release();
    }
}

}  // namespace crop
