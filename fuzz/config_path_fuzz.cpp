// Feeds arbitrary bytes through the whole configuration path: the reader of
// InputFile.txt, the validation and the selection with its summary. Every
// input must end in a stop of the read, in exactly one of the messages, or in
// a summary down to its progress line with a selection later stages can rely
// on. Any other exception, a crash, a sanitizer report or a leak is a finding.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.hpp"
#include "shared/calendar.hpp"
#include "shared/catalogue.hpp"
#include "shared/configuration.hpp"
#include "shared/messages.hpp"
#include "shared/selection.hpp"
#include "shared/summary.hpp"

namespace crop::fuzz {
namespace {

std::string Message(std::string_view text) {
    return "\n   " + std::string(text) + "\n\n";
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Validation prints exactly one of its messages, and nothing else.
void CheckValidationFailure(const std::string& out) {
    constexpr std::array<std::string_view, 7> Errors = {
        text::CropFirstError, text::CropLastError,     text::DateOrderError,  text::RunStartError,
        text::CalendarError,  text::DateValidityError, text::NoVariableError,
    };
    Require(std::any_of(Errors.begin(), Errors.end(),
                        [&out](std::string_view error) { return out == Message(error); }),
            "a failed validation prints one of its messages alone");
}

// Days in the month (1-12) of `date`, worked out apart from the calendar stage.
int32_t MonthLength(const Date& date, bool gregorian) {
    if (!gregorian) {
        return 30;
    }
    const int32_t month = date.Month;
    if (month == 2) {
        const int32_t year = date.Year;
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        return leap ? 29 : 28;
    }
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

bool DateFits(const Date& date, bool gregorian) {
    return date.Month >= 1 && date.Month <= 12 && date.Day >= 1 &&
           date.Day <= MonthLength(date, gregorian);
}

// What the calendar walk and the writers rely on once validation has passed.
void CheckValidated(const RunConfig& config, const CalendarState& calendar) {
    const CropWindow& crop = config.Crop;
    Require(1 <= crop.CropFirstX && crop.CropFirstX <= crop.CropLastX &&
                crop.CropLastX <= config.PointsX,
            "the window lies inside the grid in X");
    Require(1 <= crop.CropFirstY && crop.CropFirstY <= crop.CropLastY &&
                crop.CropLastY <= config.PointsY,
            "the window lies inside the grid in Y");
    Require(config.GregorianCalendar != config.Calendar360, "exactly one calendar is in force");
    Require(DateFits(config.StartDate, config.GregorianCalendar) &&
                DateFits(config.EndDate, config.GregorianCalendar),
            "both dates are days of their calendar");
    Require(calendar.StartStamp.size() == 8 && calendar.EndStamp.size() == 8 &&
                calendar.RunStartStamp.size() == 10 && calendar.CalendarName.size() == 21,
            "the stamps and the calendar name have their widths");
    Require(calendar.StartStamp <= calendar.EndStamp &&
                calendar.RunStartStamp.substr(0, 8) <= calendar.StartStamp,
            "the period is in order and not before the run's start day");
    Require(calendar.Kind ==
                (config.GregorianCalendar ? CalendarKind::Gregorian : CalendarKind::Days360),
            "the calendar kind is the one in force");
    for (int32_t month = 1; month <= 12; ++month) {
        const int32_t days = lastdaycheck(config.EndDate.Year, month, calendar.Kind);
        Require(days == MonthLength(Date{config.EndDate.Year, month, 1}, config.GregorianCalendar),
                "the month lengths are those of the calendar in force");
    }
}

// The selection's invariants: counts, lists and flags agree with each other
// and with the catalogues.
void CheckSelection(const RunConfig& config, const Selection& selection) {
    std::vector<std::string> codes;
    std::vector<int32_t> surface;
    std::vector<int32_t> levelVariables;
    int32_t accumulated = 0;
    for (int position = 1; position <= VariableCount; ++position) {
        if (config.VariableSelected[static_cast<std::size_t>(position - 1)]) {
            codes.emplace_back(Variable(position).Code);
            (IsSurfaceVariable(position) ? surface : levelVariables).push_back(position);
            accumulated += IsAccumulated(position) ? 1 : 0;
        }
    }
    std::vector<std::string> names;
    std::vector<int32_t> levels;
    for (int level = 1; level <= LevelTotal; ++level) {
        if (config.LevelSelected[static_cast<std::size_t>(level - 1)]) {
            names.emplace_back(LevelTable[static_cast<std::size_t>(level - 1)].Name);
            levels.push_back(level);
        }
    }
    Require(selection.SelectedCodes == codes && selection.SurfaceIndexList == surface &&
                selection.LevelVariableIndexList == levelVariables,
            "the code and variable lists hold the selected flags in catalogue order");
    Require(selection.SelectedLevelNames == names && selection.LevelIndexList == levels,
            "the level lists hold the selected level flags in table order");
    Require(selection.VariableCount() >= 1, "at least one variable");
    Require(selection.AccumulatedCount() == accumulated,
            "the accumulated count agrees with the catalogue");
    Require(selection.LevelCount() >= 1 &&
                (selection.AnyLevelVariable() || levels == std::vector<int32_t>{1}),
            "at least one level, and 1000 hPa alone without level variables");
}

}  // namespace
}  // namespace crop::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace crop;
    using namespace crop::fuzz;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RunConfig config;
    // What follows line 63 is never read as part of the file: it stands in for
    // the mask argument, so that any text reaches the summary's mask line.
    if (const std::optional<std::size_t> rest = AfterLastLine(bytes)) {
        config.MaskPath = bytes.substr(*rest);
        config.MaskGiven = true;
    }
    try {
        ParseRunConfig(bytes, InputName, config);
    } catch (const FatalError& error) {
        CheckReadStop(error);
        return 0;
    }
    CheckTextWidths(config);

    CalendarState calendar;
    std::ostringstream out;
    if (!ValidateRunConfig(config, calendar, out)) {
        CheckValidationFailure(out.str());
        return 0;
    }
    CheckValidated(config, calendar);
    Require(out.str().empty(), "a passed validation prints nothing");

    Selection selection;
    const std::string title = Message(DailySummaryTexts.Title);
    if (!SelectVariablesAndLevels(config, calendar, DailySummaryTexts, out, selection)) {
        Require(StartsWith(out.str(), title) && EndsWith(out.str(), Message(text::NoLevelError)),
                "the no-level error follows the summary's first items");
        return 0;
    }
    Require(
        StartsWith(out.str(), title) && EndsWith(out.str(), Message(DailySummaryTexts.Progress)),
        "the summary runs from its title to its progress line");
    CheckSelection(config, selection);
    return 0;
}
