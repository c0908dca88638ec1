/*
 * Builds the text of one GrADS-style descriptor per selected variable and writes each to a new
 * file named from the output label, the variable's code and "_template.ctl". WriteDescriptors
 * walks the surface variables, then the level variables, and hands each to WriteOneDescriptor,
 * which renders DescriptorText and creates the file. DescriptorText relies on the fixed-width
 * helpers FormatReal, FormatInteger, UndefField and LevelVarsFormat. In these helpers, a value too
 * wide for its field turns into asterisks, except the undefined value, which switches to exponent
 * form instead.
 */
#include "shared/descriptor_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "shared/catalogue.hpp"
#include "shared/file_io.hpp"
#include "shared/grid_writer.hpp"
#include "shared/messages.hpp"

namespace crop {

namespace {

// Indexed by StartDate.Month - 1 on the TDEF line.
constexpr std::array<std::string_view, 12> MonthAbbreviations{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Sits between a surface variable's code and its description: zero levels, then 99.
constexpr std::string_view SurfaceVarsFormat = "  0  99  ";

// A negative width gives an empty string instead of a failed allocation.
std::string Asterisks(int width) {
    return std::string(static_cast<std::size_t>(std::max(width, 0)), '*');
}

// A text longer than its field becomes all asterisks, so "12345" at width 4 gives "****".
std::string RightAligned(const std::string& text, int width) {
    if (width < 0 || text.size() > static_cast<std::size_t>(width)) {
        return Asterisks(width);
    }
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// First coordinate of the crop window on one axis: the index offset times the
// step rounded to single precision, then the origin added and rounded again.
float FirstCoordinate(float origin, int32_t firstIndex) {
    // The subtraction is done in 64 bits so that it cannot overflow for any int32_t index; a first
    // index of 1 gives an offset of 0 and returns the origin.
    const float steps = static_cast<float>(int64_t{firstIndex} - 1);
    const float offset = steps * GridStep;
    const float coordinate = origin + offset;
    return coordinate;
}

void WriteOneDescriptor(const RunConfig& config, const Selection& selection,
                        const DescriptorVariant& variant, float outputUndef, int32_t periodCount,
                        std::string_view code, std::string_view description,
                        std::string_view levelsAndUnits, std::ostream& out) {
    // The same name is used in the creation-error message printed below.
    const std::string name = OutputName(config, code, "_template.ctl");
    const bool written = WriteNewFile(FileSystemPath(name), [&](OutputFile& file) {
        file.Write(DescriptorText(config, selection, variant, outputUndef, periodCount, code,
                                  description, levelsAndUnits));
    });
    // A file that cannot be created is reported, and the remaining descriptors are still
    // attempted.
    if (!written) {
        PrintFileMessage(out, text::DescriptorCreateError, name);
    }
}

}  // namespace

// The level count is right-aligned in two columns, and more than two digits gives "**". For
// example, 4 gives "   4  99  ".
std::string LevelVarsFormat(int32_t levelCount) {
    std::string count = std::to_string(levelCount);
    if (count.size() > 2) {
        count = "**";
    } else if (count.size() < 2) {
        count.insert(0, 2 - count.size(), ' ');
    }
    return "  " + count + "  99  ";
}

// Rounds half away from zero on the exact decimal expansion. For example, 0.125 at 2 decimals
// reads digits "012" with next digit '5', giving "0.13" where ties-to-even would give "0.12".
// Non-finite values give asterisks.
std::string FormatReal(float value, int width, int decimals) {
    if (!std::isfinite(value)) {
        return Asterisks(width);
    }
    decimals = std::max(decimals, 0);
    // A float converted to double is exact, and so is its printed expansion
    // with 150 decimals (the smallest subnormal needs 149). The C library's
    // own rounding breaks ties to even; here the next digit alone decides.
    const double magnitude = std::fabs(static_cast<double>(value));
    std::array<char, 512> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.150f", magnitude);
    std::string exact(buffer.data(), static_cast<std::size_t>(length));

    const std::size_t point = exact.find('.');
    const auto kept = static_cast<std::size_t>(decimals);
    // Past the 150th decimal the expansion holds only zeros.
    if (exact.size() < point + kept + 2) {
        // Decimals beyond the printed 150 are padded with zeros, so the digit read next always
        // exists.
        exact.resize(point + kept + 2, '0');
    }
    std::string digits = exact.substr(0, point) + exact.substr(point + 1, kept);
    // The carry runs through trailing nines. For example, 9.5 at 0 decimals turns "9" into "0",
    // reaches position 0 and becomes "10", printed as "10.".
    if (exact[point + 1 + kept] >= '5') {
        auto position = digits.size();
        while (position > 0 && digits[position - 1] == '9') {
            digits[--position] = '0';
        }
        if (position == 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[position - 1];
        }
    }
    // A value that rounds to all zeros loses its minus sign, so -0.001 at 2 decimals prints
    // "0.00".
    const bool zero = digits.find_first_not_of('0') == std::string::npos;

    std::string text;
    if (value < 0.0f && !zero) {
        text += '-';
    }
    // Every digit but the last `kept` is the integer part. The point is always written, even with
    // 0 decimals.
    text.append(digits, 0, digits.size() - kept);
    text += '.';
    text.append(digits, digits.size() - kept, kept);
    return RightAligned(text, width);
}

// Always 13 columns with 3 decimals when that fits. A finite value too wide for that falls back to
// the shortest exponent form, right-aligned and allowed past 13 columns; -1e30, for example, gives
// "-1e+30".
std::string UndefField(float value) {
    constexpr int Width = 13;
    std::string field = FormatReal(value, Width, 3);
    if (!std::isfinite(value) || field.front() != '*') {
        return field;
    }
    // A field of asterisks is no undefined value to GrADS: it refuses the file.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    const std::string text(buffer.data(), result.ptr);
    return text.size() >= Width ? text : std::string(Width - text.size(), ' ') + text;
}

std::string FormatInteger(int64_t value, int width, int digits) {
    // Negating in unsigned arithmetic keeps the most negative int64_t from overflowing.
    const uint64_t magnitude =
        value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string text = std::to_string(magnitude);
    // Zeros are filled before the sign is added, so (-5, width 4, digits 2) gives " -05".
    if (text.size() < static_cast<std::size_t>(std::max(digits, 0))) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    if (value < 0) {
        text.insert(text.begin(), '-');
    }
    return RightAligned(text, width);
}

// Writes the DSET, UNDEF, an optional comment, OPTIONS, YDEF, XDEF, ZDEF, TDEF, VARS and ENDVARS
// lines. The axes start at the crop window's first point and step by GridStep.
std::string DescriptorText(const RunConfig& config, const Selection& selection,
                           const DescriptorVariant& variant, float outputUndef, int32_t periodCount,
                           std::string_view code, std::string_view description,
                           std::string_view levelsAndUnits) {
    const CropWindow& crop = config.Crop;
    const int64_t width = CropWidth(crop);
    const int64_t height = CropHeight(crop);
    const float firstLatitude = FirstCoordinate(config.FirstLatitude, crop.CropFirstY);
    const float firstLongitude = FirstCoordinate(config.FirstLongitude, crop.CropFirstX);
    const std::string step = FormatReal(GridStep, 4, 2);

    std::string text;
    text += "DSET ^";
    text += TrimTrailingBlanks(config.OutputLabel);
    text += '_';
    text += code;
    text += variant.DatePart;
    text += '\n';

    text += "UNDEF " + UndefField(outputUndef) + '\n';
    if (!variant.Comment.empty()) {
        text += variant.Comment;
        text += '\n';
    }
    text += variant.CalendarOption && !config.GregorianCalendar
                ? "OPTIONS TEMPLATE 360_day_calendar\n"
                : "OPTIONS TEMPLATE\n";

    text += "YDEF " + FormatInteger(height, 4) + " LINEAR " + FormatReal(firstLatitude, 9, 2) +
            "  " + step + '\n';
    text += "XDEF " + FormatInteger(width, 4) + " LINEAR " + FormatReal(firstLongitude, 9, 2) +
            "  " + step + '\n';

    const int32_t levels = selection.LevelCount();
    text += "ZDEF " + FormatInteger(levels, 2) + " LEVELS ";
    // Lists no more names than the selection holds, even when LevelCount is larger; the names are
    // appended as they stand, with no separator added.
    const auto listed = std::min(static_cast<std::size_t>(std::max(levels, 0)),
                                 selection.SelectedLevelNames.size());
    for (std::size_t k = 0; k < listed; ++k) {
        text += selection.SelectedLevelNames[k];
    }
    text += '\n';
    if (levels == LevelTotal) {
        text += '\n';
    }

    const Date& start = config.StartDate;
    // On a monthly axis, a start day above LastDayOfEveryMonth is written as 1.
    const int32_t startDay = variant.MonthlyAxis && start.Day > LastDayOfEveryMonth ? 1 : start.Day;
    // A month outside 1 to 12 prints "***" instead of indexing past the table.
    const bool monthKnown = start.Month >= 1 && start.Month <= 12;
    text += "TDEF " + FormatInteger(periodCount, 5) + " LINEAR " + FormatInteger(startDay, 2, 2) +
            std::string(monthKnown ? MonthAbbreviations[static_cast<std::size_t>(start.Month - 1)]
                                   : "***") +
            FormatInteger(start.Year, 4, 4);
    text += variant.TimeUnit;
    text += '\n';

    text += "VARS 1\n";
    text += code;
    text += levelsAndUnits;
    text += TrimTrailingBlanks(description);
    text += '\n';
    text += "ENDVARS\n";
    return text;
}

void WriteDescriptors(const RunConfig& config, const Selection& selection,
                      const DescriptorVariant& variant, float outputUndef, int32_t periodCount,
                      std::ostream& out) {
    // Writes nothing when there is no period or when the run writes no outputs.
    if (periodCount < 1 || !WritesOutputs(config)) {
        return;
    }
    const std::size_t surfaceCount = selection.SurfaceIndexList.size();
    for (std::size_t i = 0; i < surfaceCount; ++i) {
        WriteOneDescriptor(
            config, selection, variant, outputUndef, periodCount, selection.SelectedCodes[i],
            Variable(selection.SurfaceIndexList[i]).Description, SurfaceVarsFormat, out);
    }
    // Computed once, since every level variable shares the selection's level count.
    const std::string levelVarsFormat = LevelVarsFormat(selection.LevelCount());
    for (std::size_t i = 0; i < selection.LevelVariableIndexList.size(); ++i) {
        // Codes of level variables follow all surface codes in SelectedCodes, hence the
        // surfaceCount offset.
        WriteOneDescriptor(config, selection, variant, outputUndef, periodCount,
                           selection.SelectedCodes[surfaceCount + i],
                           Variable(selection.LevelVariableIndexList[i]).Description,
                           levelVarsFormat, out);
    }
}

}  // namespace crop
