// GrADS descriptor files: one per selected variable, beside its grids.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/configuration.hpp"
#include "shared/selection.hpp"

namespace crop {

// The four settings in which the daily and monthly descriptors differ.
struct DescriptorVariant {
    std::string_view DatePart;  // of the DSET template
    std::string_view Comment;   // line after UNDEF; empty for none
    bool CalendarOption;        // OPTIONS names the 360-day calendar when in force
    std::string_view TimeUnit;  // end of the TDEF line
};

inline constexpr DescriptorVariant DailyDescriptor{"_%y4%m2%d2.bin", "", true, " 1dy"};
inline constexpr DescriptorVariant MonthlyDescriptor{
    "_%y4%m2.bin", "* MEDIAS MENSAIS DE VALORES DIARIOS", false, " 1mo"};

inline constexpr float GridStep = 0.05f;

// `value` right-aligned in `width` characters with `decimals` decimals,
// rounded half away from zero on its exact binary value; asterisks when it
// does not fit or is not finite.
std::string FormatReal(float value, int width, int decimals);

// `value` right-aligned in `width` characters, zero-filled to `digits`
// digits; asterisks when it does not fit.
std::string FormatInteger(int64_t value, int width, int digits = 1);

// The whole text of one descriptor.
std::string DescriptorText(const RunConfig& config, const Selection& selection,
                           const DescriptorVariant& variant, float OutputUndef, int32_t PeriodCount,
                           std::string_view code, std::string_view description,
                           std::string_view middle);

// Writes the descriptor of every selected variable, surface variables first;
// reports each that cannot be created and goes on.
void WriteDescriptors(const RunConfig& config, const Selection& selection,
                      const DescriptorVariant& variant, float OutputUndef, int32_t PeriodCount,
                      std::ostream& out);

}  // namespace crop
