// InputFile.txt: its template, its fixed-column layout and its reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "shared/calendar.hpp"
#include "shared/catalogue.hpp"

namespace crop {

inline constexpr std::string_view InputFileName = "InputFile.txt";
inline constexpr int InputFileLines = 63;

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
    std::string RunDirectory;     // 200 columns
    std::string OutputDirectory;  // 200 columns
    int32_t PointsX = 0;
    int32_t PointsY = 0;
    float FirstLatitude = 0.0f;
    float FirstLongitude = 0.0f;
    bool GregorianCalendar = false;
    bool Calendar360 = false;
    RunStartTime RunStart;
    std::string RunLabel;  // 50 columns
    float UndefValue = 0.0f;
    Date StartDate;
    Date EndDate;
    CropWindow Crop;
    std::string OutputLabel;  // 50 columns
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

}  // namespace crop
