#include "monthly/monthly_sink.hpp"

#include "shared/grid_writer.hpp"

namespace crop {

void MonthlySink::Prepare(RunState& state) {
    means_ = CreateMonthMeans(state.Arrays.Shape);
    ReserveOutputRecord(state.Config, state.Chosen, record_);
}

void MonthlySink::MonthEnd(RunState& state, std::ostream& out) {
    CloseMonth(state.Arrays, state.FirstDayOfMonth, state.OutputUndef, means_);
    if (!state.Config.SplitByVariable) {
        return;
    }
    const int64_t points = state.Arrays.Shape.Points;
    const int64_t levels = state.Arrays.Shape.Levels;
    // The day stamp still holds the month's last walked day: its YYYYMM.
    const std::string stamp = state.Day.DayStamp.substr(0, 6);
    WriteSelectedGrids(
        state.Config, state.Chosen, stamp, [&](int v) { return means_.Surface(points, v); },
        [&](int v) { return means_.Level(points, levels, v); }, record_, out);
}

void MonthlySink::Release(RunState&) {
    means_.SurfaceMonthMean.Release();
    means_.LevelMonthMean.Release();
}

}  // namespace crop
