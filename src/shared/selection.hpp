// Validation of the settings, and the selection of variables and levels that
// every later stage iterates over.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "shared/calendar.hpp"
#include "shared/configuration.hpp"

namespace crop {

struct SummaryTexts;

// What validation settles: the calendar in force and the date texts.
struct CalendarState {
    CalendarKind Kind = CalendarKind::Gregorian;
    std::string CalendarName;   // 21 characters
    std::string StartStamp;     // YYYYMMDD
    std::string EndStamp;       // YYYYMMDD
    std::string RunStartStamp;  // YYYYMMDDHH
};

// The selected variables and levels. Surface variables come before level
// variables, each group in catalogue order; levels in table order, 1000 hPa
// first and 200 hPa last. The counts and gates follow from the lists.
struct Selection {
    std::vector<std::string> SelectedCodes;       // four characters each
    std::vector<std::string> SelectedLevelNames;  // five characters
    std::vector<int32_t> SurfaceIndexList;        // catalogue positions 1-38
    std::vector<int32_t> LevelVariableIndexList;  // catalogue positions 39-45
    std::vector<int32_t> LevelIndexList;          // level positions 1-10

    int32_t VariableCount() const { return Count(SelectedCodes); }
    int32_t SurfaceVariableCount() const { return Count(SurfaceIndexList); }
    int32_t LevelVariableCount() const { return Count(LevelVariableIndexList); }
    // How many of the surface variables are AccumulatedVariables.
    int32_t AccumulatedCount() const;
    int32_t LevelCount() const { return Count(LevelIndexList); }
    bool AnySurfaceVariable() const { return !SurfaceIndexList.empty(); }
    bool AnyLevelVariable() const { return !LevelVariableIndexList.empty(); }
    bool AnyAccumulatedVariable() const { return AccumulatedCount() > 0; }

  private:
    template <typename T>
    static int32_t Count(const std::vector<T>& list) {
        return static_cast<int32_t>(list.size());
    }
};

// Runs the checks in their fixed order. On the first failure prints its error
// and returns false. On success rewrites the two calendar flags and fills
// `calendar`.
bool ValidateRunConfig(RunConfig& config, CalendarState& calendar, std::ostream& out);

// Applies the selection rules, printing the run summary as each decision is
// taken, down to its progress line. Returns false after the no-level error.
bool SelectVariablesAndLevels(RunConfig& config, const CalendarState& calendar,
                              const SummaryTexts& texts, std::ostream& out, Selection& selection);

}  // namespace crop
