#include "daily/daily_sink.hpp"

#include <algorithm>

#include "shared/grid_writer.hpp"

namespace crop {

void DailySink::Prepare(const RunState& state) {
    const ArrayShape& shape = state.Shape;
    points_ = shape.Points;
    surfaceGrids_ = shape.SurfaceVariables;
    levels_ = shape.Levels;
    SurfaceDayStack = FloatArray::Create("SurfaceDayStack", {shape.Points, shape.SurfaceVariables});
    LevelDayStack =
        FloatArray::Create("LevelDayStack", {shape.Points, shape.Levels, shape.LevelVariables});
    ReserveOutputRecord(state.Config, state.Chosen, record_);
}

void DailySink::TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    float* day = grid < surfaceGrids_ ? SurfaceDayStack.Data() + grid * points_
                                      : LevelDayStack.Data() + (grid - surfaceGrids_) * points_;
    std::copy(values.begin(), values.end(), day + firstPoint);
}

void DailySink::DayEnd(RunState& state, std::ostream& out) {
    if (!state.Config.SplitByVariable) {
        return;
    }
    const int64_t levelLength = points_ * levels_;
    WriteSelectedGrids(
        state.Config, state.Chosen, state.Day.DayStamp,
        [&](int v) { return SurfaceDayStack.Slice((v - 1) * points_, points_); },
        [&](int v) { return LevelDayStack.Slice((v - 1) * levelLength, levelLength); }, record_,
        out);
}

void DailySink::Release() {
    SurfaceDayStack.Release();
    LevelDayStack.Release();
}

}  // namespace crop
