/*
 * Turns each selected variable's full grids for one date into a file that holds only the crop
 * window. WriteSelectedGrids walks the surface variables and then the level variables. It crops
 * each one through CropBlocks into the one shared `record` vector and passes the result to
 * WriteOutputGrid, which names the file with OutputName. ReserveOutputRecord sizes that vector for
 * the largest window beforehand, so the resize in CropBlocks stays within its capacity. A span
 * returned by CropBlocks may point into `record`, so it is written out before the next call
 * refills the vector.
 */
#include "shared/grid_writer.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "shared/file_io.hpp"
#include "shared/messages.hpp"

namespace crop {

namespace {

// What the stops of the crop window's record name as their file.
constexpr std::string_view OutputRecordName = "the output record";

}  // namespace

// Blanks are trimmed only from the end of the directory and the label; for example, directory "out
// ", label "run" and code "T2" give "out/T2/run_T2" followed by `tail`.
std::string OutputName(const RunConfig& config, std::string_view code, std::string_view tail) {
    std::string name(TrimTrailingBlanks(config.OutputDirectory));
    name += '/';
    name += code;
    name += '/';
    name += TrimTrailingBlanks(config.OutputLabel);
    name += '_';
    name += code;
    name += tail;
    return name;
}

std::span<const float> CropBlocks(const RunConfig& config, int64_t gridPoints,
                                  std::span<const float> fullGrids, int64_t blocks,
                                  std::vector<float>& record) {
    const CropWindow& crop = config.Crop;
    // Crop bounds count from 1, so a window of 1..PointsX by 1..PointsY covers the whole grid and
    // `record` is left untouched.
    if (crop.CropFirstX == 1 && crop.CropLastX == config.PointsX && crop.CropFirstY == 1 &&
        crop.CropLastY == config.PointsY) {
        return fullGrids;
    }
    const int64_t pointsX = config.PointsX;
    const int64_t width = CropWidth(crop);
    record.resize(static_cast<std::size_t>(
        CheckedProduct(OutputRecordName, {width, CropHeight(crop), blocks})));
    auto dest = record.begin();
    for (int64_t block = 0; block < blocks; ++block) {
        const int64_t blockStart = block * gridPoints;
        for (int64_t y = crop.CropFirstY; y <= crop.CropLastY; ++y) {
            // For example, with PointsX 10, window X 3..5, block 1 of 100 points and y 2, the row
            // starts at 100 + 10 + 2 = 112 and values 112 to 114 are copied.
            const int64_t rowStart = blockStart + (y - 1) * pointsX + (crop.CropFirstX - 1);
            const auto source = fullGrids.subspan(static_cast<std::size_t>(rowStart),
                                                  static_cast<std::size_t>(width));
            dest = std::copy(source.begin(), source.end(), dest);
        }
    }
    return record;
}

void WriteOutputGrid(const RunConfig& config, std::string_view code, std::string_view dateText,
                     std::span<const float> record, std::ostream& out) {
    std::string tail = "_";
    tail += TrimTrailingBlanks(dateText);
    tail += ".bin";
    const std::string name = OutputName(config, code, tail);
    // A name taken while the grid was written is reported like one taken before.
    if (!WriteNewFile(FileSystemPath(name), [&](OutputFile& file) { file.WriteFloats(record); })) {
        PrintFileMessage(out, text::GridCreateError, name);
    }
}

void ReserveOutputRecord(const RunConfig& config, const Selection& selection,
                         std::vector<float>& record) {
    // A surface variable is a single block, so the level count sizes the record only when a level
    // variable is selected.
    const int64_t blocks = selection.AnyLevelVariable() ? selection.LevelCount() : 1;
    const int64_t values =
        CheckedProduct(OutputRecordName, {CropWidth(config.Crop), CropHeight(config.Crop), blocks});
    try {
        record.reserve(static_cast<std::size_t>(values));
    } catch (const std::bad_alloc&) {
        ThrowAllocationFailure(OutputRecordName, values, sizeof(float));
    }
}

void WriteSelectedGrids(const RunConfig& config, const Selection& selection,
                        const ArrayShape& shape, std::string_view dateText,
                        const VariableGrids& surface, const VariableGrids& level,
                        std::vector<float>& record, std::ostream& out) {
    if (!WritesOutputs(config)) {
        return;
    }
    const int32_t surfaceCount = selection.SurfaceVariableCount();
    for (int v = 1; v <= surfaceCount; ++v) {
        // SelectedCodes holds the surface codes first and then the level codes, which is why the
        // level loop below offsets its index by surfaceCount.
        const std::string& code = selection.SelectedCodes[static_cast<std::size_t>(v - 1)];
        WriteOutputGrid(config, code, dateText,
                        CropBlocks(config, shape.Points, surface(v), 1, record), out);
    }
    for (int v = 1; v <= selection.LevelVariableCount(); ++v) {
        const std::string& code =
            selection.SelectedCodes[static_cast<std::size_t>(surfaceCount + v - 1)];
        WriteOutputGrid(config, code, dateText,
                        CropBlocks(config, shape.Points, level(v), shape.Levels, record), out);
    }
}

}  // namespace crop
