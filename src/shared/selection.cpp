#include "shared/selection.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "shared/catalogue.hpp"
#include "shared/messages.hpp"
#include "shared/summary.hpp"

namespace crop {

namespace {

// A failed crop test on one axis, or an empty view when the axis passes.
std::string_view CropAxisError(int32_t first, int32_t last, int32_t points) {
    if (first < 1 || first > points || first > last) {
        return text::CropFirstError;
    }
    if (last > points) {
        return text::CropLastError;
    }
    return {};
}

// The tests of the two dates, in the order in which they are reported. The
// month-length lookups come last, so lastdaycheck only ever sees a month of
// 1 to 12.
bool DatesValid(const RunConfig& config, CalendarKind kind) {
    const Date& start = config.StartDate;
    const Date& end = config.EndDate;
    if (end.Day < 1 || end.Month > 12 || end.Month < 1) {
        return false;
    }
    if (start.Month < 1 || start.Month > 12 || start.Day < 1) {
        return false;
    }
    if (start.Day > lastdaycheck(start.Year, start.Month, kind)) {
        return false;
    }
    return end.Day <= lastdaycheck(end.Year, end.Month, kind);
}

bool AnyOf(const bool* first, const bool* last) {
    return std::any_of(first, last, std::identity{});
}
bool AllOf(const bool* first, const bool* last) {
    return std::all_of(first, last, std::identity{});
}

// The rule shared by the surface and the level variables: a select-all flag,
// or every flag of the group set, selects the whole group; otherwise the flags
// stay as read. Prints the group's line, or nothing when none is selected.
void ApplyGroupRule(bool selectAll, bool* first, bool* last, std::string_view allLine,
                    std::string_view someLine, std::ostream& out) {
    if (selectAll || AllOf(first, last)) {
        std::fill(first, last, true);
        PrintSummaryLine(out, allLine);
    } else if (AnyOf(first, last)) {
        PrintSummaryLine(out, someLine);
    }
}

// The selected variables in catalogue order, from the flags in force: their
// codes, and the surface and the level variable lists.
void ListVariables(const RunConfig& config, Selection& selection) {
    for (int position = 1; position <= VariableCount; ++position) {
        if (!config.VariableSelected[static_cast<std::size_t>(position - 1)]) {
            continue;
        }
        selection.SelectedCodes.emplace_back(Variable(position).Code);
        if (IsSurfaceVariable(position)) {
            selection.SurfaceIndexList.push_back(position);
        } else {
            selection.LevelVariableIndexList.push_back(position);
        }
    }
}

// The level rule: without level variables 1000 hPa alone; otherwise the
// select-all flag, or every level flag set, selects all levels, and any other
// flags stay as read. Prints the rule's line; returns false after the no-level
// error.
bool ApplyLevelRule(bool anyLevelVariable, bool allLevels, std::array<bool, LevelTotal>& levels,
                    std::ostream& out) {
    bool* first = levels.data();
    bool* last = first + levels.size();
    if (!anyLevelVariable) {
        // Every descriptor's ZDEF line lists the level selection, so a run of
        // surface variables alone still carries one level: 1000 hPa, whatever
        // the level flags say.
        levels.fill(false);
        levels[0] = true;
        PrintSummaryLine(out, text::FirstLevelLine);
    } else if (allLevels || AllOf(first, last)) {
        levels.fill(true);
        PrintSummaryLine(out, text::AllLevelsLine);
    } else if (AnyOf(first, last)) {
        PrintSummaryLine(out, text::SomeLevelsLine);
    } else {
        PrintMessage(out, text::NoLevelError);
        return false;
    }
    return true;
}

// The selected levels in table order, 1000 hPa first, from the flags in
// force: their names and positions.
void ListLevels(const std::array<bool, LevelTotal>& levels, Selection& selection) {
    for (int level = 1; level <= LevelTotal; ++level) {
        if (levels[static_cast<std::size_t>(level - 1)]) {
            selection.SelectedLevelNames.emplace_back(
                LevelTable[static_cast<std::size_t>(level - 1)].Name);
            selection.LevelIndexList.push_back(level);
        }
    }
}

}  // namespace

int32_t Selection::AccumulatedCount() const {
    return static_cast<int32_t>(
        std::count_if(SurfaceIndexList.begin(), SurfaceIndexList.end(), IsAccumulated));
}

bool ValidateRunConfig(RunConfig& config, CalendarState& calendar, std::ostream& out) {
    const CropWindow& crop = config.Crop;
    for (const std::string_view error :
         {CropAxisError(crop.CropFirstX, crop.CropLastX, config.PointsX),
          CropAxisError(crop.CropFirstY, crop.CropLastY, config.PointsY)}) {
        if (!error.empty()) {
            PrintMessage(out, error);
            return false;
        }
    }

    calendar.StartStamp = DateStamp(config.StartDate);
    calendar.EndStamp = DateStamp(config.EndDate);
    const RunStartTime& run = config.RunStart;
    calendar.RunStartStamp = HourStamp(Date{run.Year, run.Month, run.Day}, run.Hour);

    // Dates are compared as their texts: an asterisk sorts before every digit.
    if (calendar.EndStamp < calendar.StartStamp) {
        PrintMessage(out, text::DateOrderError);
        return false;
    }
    // Only the run's start day counts, not its hour.
    if (calendar.StartStamp < calendar.RunStartStamp.substr(0, 8)) {
        PrintMessage(out, text::RunStartError);
        return false;
    }

    if (config.GregorianCalendar) {
        config.Calendar360 = false;
        calendar.Kind = CalendarKind::Gregorian;
        calendar.CalendarName = text::GregorianName;
    } else if (config.Calendar360) {
        calendar.Kind = CalendarKind::Days360;
        calendar.CalendarName = text::Name360;
    } else {
        PrintMessage(out, text::CalendarError);
        return false;
    }

    if (!DatesValid(config, calendar.Kind)) {
        PrintMessage(out, text::DateValidityError);
        return false;
    }

    const auto& flags = config.VariableSelected;
    if (!config.AllSurfaceVariables && !config.AllLevelVariables &&
        !AnyOf(flags.data(), flags.data() + flags.size())) {
        PrintMessage(out, text::NoVariableError);
        return false;
    }
    return true;
}

bool SelectVariablesAndLevels(RunConfig& config, const CalendarState& calendar,
                              const SummaryTexts& texts, std::ostream& out, Selection& selection) {
    selection = Selection{};
    PrintSummaryTitle(out, texts);

    bool* variables = config.VariableSelected.data();
    bool* surfaceEnd = variables + SurfaceVariableTotal;
    bool* variablesEnd = variables + VariableCount;
    ApplyGroupRule(config.AllSurfaceVariables, variables, surfaceEnd, text::AllSurfaceLine,
                   text::SomeSurfaceLine, out);
    ApplyGroupRule(config.AllLevelVariables, surfaceEnd, variablesEnd, text::AllLevelVariablesLine,
                   text::SomeLevelVariablesLine, out);
    ListVariables(config, selection);
    PrintNameBlock(out, selection.SelectedCodes);
    out << '\n';

    if (!ApplyLevelRule(selection.AnyLevelVariable(), config.AllLevels, config.LevelSelected,
                        out)) {
        return false;
    }
    ListLevels(config.LevelSelected, selection);
    PrintSummaryTail(out, config, calendar, selection, texts);
    return true;
}

}  // namespace crop
