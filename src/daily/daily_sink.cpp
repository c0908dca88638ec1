#include "daily/daily_sink.hpp"

#include "shared/grid_writer.hpp"

namespace crop {

void DailySink::Prepare(RunState& state) {
    ReserveOutputRecord(state.Config, state.Chosen, record_);
}

void DailySink::DayEnd(RunState& state, int dayOfMonth, std::ostream& out) {
    WorkingArrays& arrays = state.Arrays;
    WriteSelectedGrids(
        state.Config, state.Chosen, state.Day.DayStamp,
        [&](int v) { return arrays.SurfaceDay(dayOfMonth, v); },
        [&](int v) { return arrays.LevelDay(dayOfMonth, v); }, record_, out);
}

}  // namespace crop
