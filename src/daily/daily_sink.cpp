/*
 * Collects each day's reduced values into day stacks and writes the day's selected grids at
 * DayEnd. Prepare must come first: it keeps the run state and sizes the first stacks and the
 * record that every later call indexes into. Writing happens at once on the walk's thread, or,
 * once StartBackground has made a second pair of stacks and started the writer, on that thread. In
 * that case days_ alternates between its two slots, and Settle waits for the posted write before
 * its slot is filled again.
 */
#include "daily/daily_sink.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "shared/grid_writer.hpp"

namespace crop {

namespace {

void CreateDayStacks(const ArrayShape& shape, FloatArray& surface, FloatArray& level) {
    surface = FloatArray::Create("SurfaceDayStack", {shape.Points, shape.SurfaceVariables});
    level = FloatArray::Create("LevelDayStack", {shape.Points, shape.Levels, shape.LevelVariables});
}

}  // namespace

void DailySink::Prepare(const RunState& state) {
    state_ = &state;
    const ArrayShape& shape = state.Shape;
    points_ = shape.Points;
    surfaceGrids_ = shape.SurfaceVariables;
    levels_ = shape.Levels;
    CreateDayStacks(shape, days_[0].SurfaceDayStack, days_[0].LevelDayStack);
    ReserveOutputRecord(state.Config, state.Chosen, record_);
}

bool DailySink::WritesInBackground(const RunState& state) const {
    return WritesOutputs(state.Config);
}

// If allocating or starting the writer fails, the day is written at once instead; the second slot
// and the writer's record are emptied so they keep no memory.
bool DailySink::StartBackground() {
    try {
        CreateDayStacks(state_->Shape, days_[1].SurfaceDayStack, days_[1].LevelDayStack);
        ReserveOutputRecord(state_->Config, state_->Chosen, writerRecord_);
        if (writer_.Start()) {
            return true;
        }
    } catch (const FatalError&) {
    } catch (const std::bad_alloc&) {
    }
    // Written at once instead: nothing of the second day is kept.
    days_[1] = {};
    writerRecord_ = {};
    return false;
}

// Grids are numbered surface variables first, then level grids, each points_ values long. E.g.
// with 3 surface variables and 100 points, grid 4 starts at offset 100 of the level stack.
// firstPoint plus the span's size must stay inside the grid.
void DailySink::TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    DayStacks& day = days_[current_];
    float* stack = grid < surfaceGrids_
                       ? day.SurfaceDayStack.Data() + grid * points_
                       : day.LevelDayStack.Data() + (grid - surfaceGrids_) * points_;
    std::copy(values.begin(), values.end(), stack + firstPoint);
}

void DailySink::Write(const DayStacks& day, const std::string& stamp, std::vector<float>& record,
                      std::ostream& out) const {
    // A level variable's grids are consecutive, levels_ grids of points_ values each, so variable
    // v starts at (v-1) * points_ * levels_.
    const int64_t levelLength = points_ * levels_;
    WriteSelectedGrids(
        state_->Config, state_->Chosen, state_->Shape, stamp,
        [&](int v) { return day.SurfaceDayStack.Slice((v - 1) * points_, points_); },
        [&](int v) { return day.LevelDayStack.Slice((v - 1) * levelLength, levelLength); }, record,
        out);
}

void DailySink::DayEnd(const RunState& state, std::ostream& out) {
    // Without a started writer, the day is written before DayEnd returns and current_ stays 0.
    if (!writer_.Started()) {
        Write(days_[current_], state.Day.DayStamp, record_, out);
        return;
    }
    Settle();  // the day before is written, and its stacks free again
    // The task captures the slot index and a copy of the stamp because the walk changes current_
    // and state.Day before the writer runs.
    written_ = writer_.Post(
        std::packaged_task<void()>([this, &out, day = current_, stamp = state.Day.DayStamp] {
            Write(days_[day], stamp, writerRecord_, out);
        }));
    current_ = 1 - current_;  // the next day goes into the other stacks
}

void DailySink::Settle() {
    if (written_) {
        std::future<void> written = std::move(*written_);
        written_.reset();
        written.get();  // throws the stop the writing met
    }
}

void DailySink::Release() {
    for (DayStacks& day : days_) {
        day.SurfaceDayStack.Release();
        day.LevelDayStack.Release();
    }
}

}  // namespace crop
