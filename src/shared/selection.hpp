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

struct Selection {
    int32_t VariableCount = 0;
    int32_t SurfaceVariableCount = 0;
    int32_t LevelVariableCount = 0;
    int32_t AccumulatedCount = 0;
    int32_t LevelCount = 0;
    std::vector<std::string> SelectedCodes;       // five characters: code and a blank
    std::vector<std::string> SelectedLevelNames;  // five characters
    std::vector<int32_t> SurfaceIndexList;        // catalogue positions 1-38
    std::vector<int32_t> LevelVariableIndexList;  // catalogue positions 39-45
    std::vector<int32_t> LevelIndexList;          // level positions 1-10
    std::string LevelVarsFormat;  // between a level variable's code and its description
    bool AnySurfaceVariable = false;
    bool AnyLevelVariable = false;
    bool AnyAccumulatedVariable = false;
};

// The text between a level variable's code and its description on a
// descriptor's variable line: two blanks, the level count in two characters,
// then "  99  ".
std::string MakeLevelVarsFormat(int32_t levelCount);

// Runs the checks in their fixed order. On the first failure prints its error
// and returns false. On success rewrites the two calendar flags and fills
// `calendar`.
bool ValidateRunConfig(RunConfig& config, CalendarState& calendar, std::ostream& out);

// Applies the selection rules, printing the run summary as each decision is
// taken, down to its progress line. Returns false after the no-level error.
bool SelectVariablesAndLevels(RunConfig& config, const CalendarState& calendar,
                              const SummaryTexts& texts, std::ostream& out, Selection& selection);

}  // namespace crop
