// Output grids: one record of the crop window per variable and date.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/configuration.hpp"

namespace crop {

// OutputDirectory/CODE/OutputLabel_CODE`tail`, trailing blanks of each part
// removed, not cut.
std::string OutputName(const RunConfig& config, std::string_view code, std::string_view tail);

// Copies the crop window of `blocks` consecutive full grids into `record`
// (X fastest, then Y, then block) and returns it.
std::span<const float> CropBlocks(const RunConfig& config, std::span<const float> fullGrids,
                                  int64_t blocks, std::vector<float>& record);

// Creates OutputDirectory/CODE/OutputLabel_CODE_DATE.bin new and writes
// `record` as its one record; reports a file that cannot be created.
void WriteOutputGrid(const RunConfig& config, std::string_view code, std::string_view dateText,
                     std::span<const float> record, std::ostream& out);

}  // namespace crop
