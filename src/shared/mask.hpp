// The soil mask: grid points at which the soil and runoff variables are undefined.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "shared/configuration.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

// The mask value of an excluded point; any other value, NaN included, keeps it.
inline constexpr float MaskExcludedValue = -1.0f;

// Creates `maskGrid` of the grid's `points` (ArrayShape::Points) and reads
// record 1 of the mask file into it. Returns false after printing the mask
// error when the file cannot be opened; a file shorter than one grid throws
// FatalError.
bool ReadMaskFile(const RunConfig& config, int64_t points, FloatArray& maskGrid, std::ostream& out);

// Sets `daily` to `outputUndef` wherever `mask` holds exactly -1.0, when the
// variable at catalogue position `position` is one of the SoilMaskedVariables:
// the soil and runoff fields, GHFL and TGSC to RNSG (VariableEntry::SoilMasked).
void ApplySoilMask(int position, std::span<const float> mask, float outputUndef,
                   std::span<float> daily);

}  // namespace crop
