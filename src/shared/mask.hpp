// The soil mask: grid points at which the soil and runoff variables are undefined.
#pragma once

#include <ostream>
#include <span>

#include "shared/configuration.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

inline constexpr float MaskExcludedValue = -1.0f;

// Creates MaskGrid and reads record 1 of the mask file into it. Returns false
// after printing the mask error when the file cannot be opened; a file shorter
// than one grid throws FatalError.
bool ReadMaskFile(const RunConfig& config, FloatArray& MaskGrid, std::ostream& out);

// Sets `daily` to OutputUndef wherever `mask` holds exactly -1.0, when the
// variable at catalogue position `position` is one of the SoilMaskedVariables.
void ApplySoilMask(int position, std::span<const float> mask, float OutputUndef,
                   std::span<float> daily);

}  // namespace crop
