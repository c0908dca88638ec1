// GrADS descriptor files: one per selected variable, beside its grids.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/configuration.hpp"
#include "shared/selection.hpp"
#include "shared/texts.hpp"

namespace crop {

// The settings in which the daily and monthly descriptors differ.
struct DescriptorVariant {
    std::string_view DatePart;  // of the DSET template
    std::string_view Comment;   // line after UNDEF; empty for none
    bool CalendarOption;        // OPTIONS names the 360-day calendar when in force
    std::string_view TimeUnit;  // end of the TDEF line
    // GrADS steps a monthly axis by adding months to its start and cannot
    // follow a day that a later month lacks: a start day above 28 becomes the
    // 1st of the start month.
    bool MonthlyAxis;
};

inline constexpr DescriptorVariant DailyDescriptor{"_%y4%m2%d2.bin", "", true, " 1dy", false};
inline constexpr DescriptorVariant MonthlyDescriptor{"_%y4%m2.bin", text::MonthlyDescriptorComment,
                                                     false, " 1mo", true};

// The last day that every month has, and so the last a monthly axis may start on.
inline constexpr int32_t LastDayOfEveryMonth = 28;

inline constexpr float GridStep = 0.05f;

// The text between a level variable's code and its description on its
// variable line: two blanks, the level count right-aligned in two characters
// (asterisks beyond), then "  99  ".
std::string LevelVarsFormat(int32_t levelCount);

// `value` right-aligned in `width` characters with `decimals` decimals,
// rounded half away from zero on its exact binary value; asterisks when it
// does not fit or is not finite.
std::string FormatReal(float value, int width, int decimals);

// The value of the UNDEF line: FormatReal's 13 characters with 3 decimals,
// or, for a finite value too wide for them, the shortest scientific text that
// reads back as the same float, right-aligned in 13 characters or whole.
std::string UndefField(float value);

// `value` right-aligned in `width` characters, zero-filled to `digits`
// digits; asterisks when it does not fit.
std::string FormatInteger(int64_t value, int width, int digits = 1);

// The whole text of one descriptor. `levelsAndUnits` stands between the
// variable's code and its description on the variable line: the level count
// and the units field, blank-separated ("  0  99  " for a surface variable).
std::string DescriptorText(const RunConfig& config, const Selection& selection,
                           const DescriptorVariant& variant, float outputUndef, int32_t periodCount,
                           std::string_view code, std::string_view description,
                           std::string_view levelsAndUnits);

// Writes the descriptor of every selected variable, surface variables first;
// reports each that cannot be created and goes on. None without a period or
// where the run writes no outputs.
void WriteDescriptors(const RunConfig& config, const Selection& selection,
                      const DescriptorVariant& variant, float outputUndef, int32_t periodCount,
                      std::ostream& out);

}  // namespace crop
