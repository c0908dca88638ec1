#include "monthly/monthly_sink.hpp"

#include "shared/grid_writer.hpp"

namespace crop {

int MonthlySink::Prepare(const RunState& state, int) {
    means_ = MonthMeans::Create(state.Shape, state.OutputUndef);
    ReserveOutputRecord(state.Config, state.Chosen, record_);
    return 0;  // a month's grids are written at once: the next day waits for nothing
}

void MonthlySink::TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    means_.AddDay(grid, firstPoint, values);
}

bool MonthlySink::DayEnd(RunState&, std::ostream&) {
    means_.EndDay();
    return true;
}

void MonthlySink::MonthEnd(RunState& state, std::ostream& out) {
    means_.CloseMonth();
    if (!state.Config.SplitByVariable) {
        return;
    }
    // The day stamp still holds the month's last walked day: its YYYYMM.
    const std::string stamp = state.Day.DayStamp.substr(0, 6);
    WriteSelectedGrids(
        state.Config, state.Chosen, stamp, [&](int v) { return means_.Surface(v); },
        [&](int v) { return means_.Level(v); }, record_, out);
}

void MonthlySink::Release() {
    means_.Release();
}

}  // namespace crop
