/*
 * Reads the soil mask grid from the mask file and, for soil-masked variables, sets each excluded
 * point of a daily grid to the output undefined value.
 */
#include "shared/mask.hpp"

#include <algorithm>
#include <optional>

#include "shared/catalogue.hpp"
#include "shared/file_io.hpp"
#include "shared/messages.hpp"

namespace crop {

bool ReadMaskFile(const RunConfig& config, int64_t points, FloatArray& maskGrid,
                  std::ostream& out) {
    // The grid is created before the open, so `maskGrid` holds a grid even when false is returned.
    maskGrid = FloatArray::Create("MaskGrid", {points});
    std::optional<InputFile> file = InputFile::OpenExisting(FileSystemPath(config.MaskPath));
    if (!file) {
        out << text::MaskErrorReport(TrimTrailingBlanks(config.MaskPath));
        return false;
    }
    // Only the first grid of the file counts; a longer file is not an error.
    file->ReadRecord(1, {maskGrid.Data(), static_cast<std::size_t>(points)});
    file->Close();
    return true;
}

void ApplySoilMask(int position, std::span<const float> mask, float outputUndef,
                   std::span<float> daily) {
    if (!Variable(position).SoilMasked) {
        return;
    }
    // The shorter of the two spans bounds the loop; points beyond it stay unchanged.
    const std::size_t points = std::min(mask.size(), daily.size());
    for (std::size_t p = 0; p < points; ++p) {
        if (mask[p] == MaskExcludedValue) {
            daily[p] = outputUndef;
        }
    }
}

}  // namespace crop
