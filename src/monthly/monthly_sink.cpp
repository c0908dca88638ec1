/*
 * Feeds each day's values into MonthMeans and, at each month end, closes the means and writes
 * every selected grid stamped with the month.
 */
#include "monthly/monthly_sink.hpp"

#include "shared/grid_writer.hpp"

namespace crop {

void MonthlySink::Prepare(const RunState& state) {
    means_ = MonthMeans::Create(state.Shape, state.OutputUndef);
    ReserveOutputRecord(state.Config, state.Chosen, record_);
}

void MonthlySink::TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    means_.AddDay(grid, firstPoint, values);
}

void MonthlySink::DayEnd(const RunState&, std::ostream&) {
    means_.EndDay();
}

void MonthlySink::MonthEnd(const RunState& state, std::ostream& out) {
    // This must run before the write, because Surface and Level return the sums only once
    // CloseMonth has turned them into means.
    means_.CloseMonth();
    // The day stamp still holds the month's last walked day: its YYYYMM.
    const std::string stamp = state.Day.DayStamp.substr(0, 6);
    WriteSelectedGrids(
        state.Config, state.Chosen, state.Shape, stamp, [&](int v) { return means_.Surface(v); },
        [&](int v) { return means_.Level(v); }, record_, out);
}

void MonthlySink::Release() {
    means_.Release();
}

}  // namespace crop
