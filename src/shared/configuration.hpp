// InputFile.txt: its template, its fixed-column layout, its reader and the
// writer that puts a RunConfig into the template.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/calendar.hpp"
#include "shared/catalogue.hpp"

namespace crop {

inline constexpr std::string_view InputFileName = "InputFile.txt";
inline constexpr int InputFileLines = 63;

// The widths of the fields that a writer must fit texts into.
inline constexpr std::size_t DirectoryColumns = 200;  // the run and output directories
inline constexpr std::size_t LabelColumns = 50;       // the run and output labels
inline constexpr std::size_t DegreesColumns = 8;      // the first latitude and longitude
inline constexpr std::size_t UndefColumns = 13;       // the undefined value

// Which program's template is written; the layout read is the same for both.
enum class TemplateVariant { Daily, Monthly };

struct RunStartTime {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
    int32_t Hour = 0;
};

struct CropWindow {
    int32_t CropFirstX = 0;
    int32_t CropLastX = 0;
    int32_t CropFirstY = 0;
    int32_t CropLastY = 0;
};

// Every setting of InputFile.txt, plus the mask path of the command line.
// Text fields hold their columns exactly as read, blanks included.
struct RunConfig {
    std::string RunDirectory;     // DirectoryColumns
    std::string OutputDirectory;  // DirectoryColumns
    int32_t PointsX = 0;
    int32_t PointsY = 0;
    float FirstLatitude = 0.0f;
    float FirstLongitude = 0.0f;
    bool GregorianCalendar = false;
    bool Calendar360 = false;
    RunStartTime RunStart;
    std::string RunLabel;  // LabelColumns
    float UndefValue = 0.0f;
    Date StartDate;
    Date EndDate;
    CropWindow Crop;
    std::string OutputLabel;  // LabelColumns
    bool AllSurfaceVariables = false;
    bool AllLevelVariables = false;
    std::array<bool, VariableCount> VariableSelected{};  // index position - 1
    bool AllLevels = false;
    std::array<bool, LevelTotal> LevelSelected{};  // index position - 1
    bool SplitByVariable = false;
    // The whole first command-line argument, never cut; used without trailing blanks.
    std::string MaskPath;
    bool MaskGiven = false;
};

// One numeric or logical field converted: its value and the columns it took
// (fewer than its width when a comma ended it). `Error` is empty on success,
// else it says why the bytes cannot be read, without naming line or columns.
template <typename T>
struct FieldValue {
    T Value{};
    std::size_t Columns = 0;
    std::string Error;
    bool Ok() const { return Error.empty(); }
};

// A real written without a decimal point is read as if one stood before its
// last ImpliedDecimals digits.
inline constexpr int ImpliedDecimals = 3;

// The conversions of the bytes of one field, blanks included; a field past
// the end of its line is handed over as blanks.
FieldValue<int32_t> ConvertInteger(std::string_view field);
FieldValue<float> ConvertReal(std::string_view field);
FieldValue<bool> ConvertFlag(std::string_view field);

// The 63 lines of the template, each ended by a line feed.
std::string InputFileTemplate(TemplateVariant variant);

// Prints the notice, then creates `path` new and writes the template. Returns
// false when the file cannot be created (after printing the error); a failed
// write removes the half-written file and throws FatalError.
bool WriteInputTemplate(TemplateVariant variant, std::ostream& out, const std::string& path);

// Reads every setting of the file at `path`; MaskPath and MaskGiven are left
// as they are. Any unreadable or unconvertible field throws FatalError.
void ReadRunConfig(const std::string& path, RunConfig& config);

// The same from the file's bytes already in memory; `path` only names the file
// in a FatalError. Bytes after the 63rd line are never looked at.
void ParseRunConfig(std::string_view bytes, const std::string& path, RunConfig& config);

// A real has many texts that read back to it, and a writer may want its own
// form for each real field: this gives the text of `field`, a real of the
// RunConfig being written, in at most `width` columns.
using RealForm = std::function<std::string(const float& field, std::size_t width)>;

// A text of `width` columns, right-aligned, that ConvertReal reads back as
// `value` (any NaN as a NaN): the fixed form with the most decimals that fits,
// else the exponent form with the most digits; always with a decimal point,
// since a number without one is read with implied decimals. None when no form
// fits.
std::optional<std::string> ReadBackRealText(float value, std::size_t width);

// The template of `variant` with every setting of `config` in its field, where
// the reader takes it from: texts padded with blanks, integers zero-filled
// after any minus sign, flags as T or F, reals as `realForm` writes them (by
// default their ReadBackRealText). A value that does not fit its field, or a
// text that holds a line feed, throws std::invalid_argument.
//
// The programs never call it: the sample-run maker writes its InputFile.txt
// with it, and the tests theirs. It stays beside the reader because both go
// through the one layout table, so that a field moved moves for both; its
// refusals are a writer's, in English, and no program prints them.
std::string FilledInputFile(TemplateVariant variant, const RunConfig& config,
                            const RealForm& realForm = {});

}  // namespace crop
