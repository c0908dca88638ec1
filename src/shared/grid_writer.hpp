// Output grids: one record of the crop window per variable and date.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/configuration.hpp"
#include "shared/selection.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

// Whether the run writes its outputs, grids and descriptors: InputFile.txt's
// last setting. Without it the days are still read and reduced, and their
// messages printed.
inline bool WritesOutputs(const RunConfig& config) {
    return config.SplitByVariable;
}

// OutputDirectory/CODE/OutputLabel_CODE`tail`, the trailing blanks of the
// directory and the label removed, nothing cut.
std::string OutputName(const RunConfig& config, std::string_view code, std::string_view tail);

// The points of the crop window on X and on Y.
inline int64_t CropWidth(const CropWindow& crop) {
    return int64_t{crop.CropLastX} - crop.CropFirstX + 1;
}
inline int64_t CropHeight(const CropWindow& crop) {
    return int64_t{crop.CropLastY} - crop.CropFirstY + 1;
}

// The crop window of `fullGrids`, which holds exactly `blocks` full grids of
// `gridPoints` points (ArrayShape::Points) one after the other; X fastest,
// then Y, then block. A window of the whole grid is `fullGrids` itself and
// nothing is copied; any other window is copied into `record`, which is
// returned.
std::span<const float> CropBlocks(const RunConfig& config, int64_t gridPoints,
                                  std::span<const float> fullGrids, int64_t blocks,
                                  std::vector<float>& record);

// Creates OutputDirectory/CODE/OutputLabel_CODE_DATE.bin new and writes
// `record` as its one record; reports a file that cannot be created.
void WriteOutputGrid(const RunConfig& config, std::string_view code, std::string_view dateText,
                     std::span<const float> record, std::ostream& out);

// Reserves `record` once for the run, as large as the largest grid written.
void ReserveOutputRecord(const RunConfig& config, const Selection& selection,
                         std::vector<float>& record);

// The full-grid values of selected variable `v` (from 1 in its kind's list):
// one grid for a surface variable, LevelCount grids for a level variable.
using VariableGrids = std::function<std::span<const float>(int v)>;

// One grid per selected variable, in SelectedCodes order, named with
// `dateText`: the crop window of `surface(v)`, then of every level of
// `level(v)`. None where the run writes no outputs.
void WriteSelectedGrids(const RunConfig& config, const Selection& selection,
                        const ArrayShape& shape, std::string_view dateText,
                        const VariableGrids& surface, const VariableGrids& level,
                        std::vector<float>& record, std::ostream& out);

}  // namespace crop
