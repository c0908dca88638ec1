#include "daily/daily_sink.hpp"

#include "shared/file_io.hpp"
#include "shared/grid_writer.hpp"
#include "shared/messages.hpp"

namespace crop {

void DailySink::Prepare(RunState& state) {
    const CropWindow& crop = state.Config.Crop;
    const int64_t blocks = state.Chosen.LevelVariableCount > 0 ? state.Chosen.LevelCount : 1;
    // One record buffer for the run, as large as the largest grid written.
    record_.reserve(static_cast<std::size_t>(CheckedProduct(
        "the output record",
        {crop.CropLastX - crop.CropFirstX + 1, crop.CropLastY - crop.CropFirstY + 1, blocks})));
}

void DailySink::DayEnd(RunState& state, int dayOfMonth, std::ostream& out) {
    const Selection& chosen = state.Chosen;
    const std::string& stamp = state.Day.DayStamp;
    for (int v = 1; v <= chosen.SurfaceVariableCount; ++v) {
        const auto code = TrimTrailingBlanks(chosen.SelectedCodes[static_cast<std::size_t>(v - 1)]);
        WriteOutputGrid(
            state.Config, code, stamp,
            CropBlocks(state.Config, state.Arrays.SurfaceDay(dayOfMonth, v), 1, record_), out);
    }
    for (int v = 1; v <= chosen.LevelVariableCount; ++v) {
        const auto index = static_cast<std::size_t>(chosen.SurfaceVariableCount + v - 1);
        const auto code = TrimTrailingBlanks(chosen.SelectedCodes[index]);
        WriteOutputGrid(state.Config, code, stamp,
                        CropBlocks(state.Config, state.Arrays.LevelDay(dayOfMonth, v),
                                   chosen.LevelCount, record_),
                        out);
    }
}

}  // namespace crop
