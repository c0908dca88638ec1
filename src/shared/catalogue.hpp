// The fixed catalogues of the model run: 45 variables, 10 pressure levels, and
// beside each surface variable the rule that reduces its day to one value.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace crop {

inline constexpr int VariableCount = 45;
inline constexpr int SurfaceVariableTotal = 38;  // positions 1-38; 39-45 are level variables
inline constexpr int LevelTotal = 10;
inline constexpr int SurfaceSlotsPerWindow = 8;
inline constexpr int LevelTimesPerDay = 4;

// Subtracted from every temperature, surface and level: 273.16, not 273.15.
inline constexpr float KelvinOffset = 273.16f;
inline constexpr float AccumulationScale = 1000.0f;

enum class DailyStatistic { Mean, Sum, Max, Min };

// Which of a day's two surface windows a variable takes its steps from.
enum class StepWindow {
    Accumulation,  // the AccumulationWindow: previous day 15 h to current day 12 h, 3-hourly
    Instant,       // the InstantWindow: current day 00 h to 21 h, 3-hourly
};

struct VariableEntry {
    std::string_view Code;         // four characters
    std::string_view Description;  // used whole, no trailing blanks
    DailyStatistic Statistic;
    StepWindow Window;  // surface variables only
    bool Kelvin;        // subtract KelvinOffset from the statistic
    bool Scaled;        // multiply the sum by AccumulationScale
    // A NonNegativeVariable, never below zero (water, a fraction, CAPE): a negative step is 0.0.
    bool ClampNegatives;
    // One of the SoilMaskedVariables, the soil and runoff fields: undefined where the mask is -1.
    bool SoilMasked;
};

// Entry i - 1 is catalogue position i.
extern const std::array<VariableEntry, VariableCount> VariableTable;

const VariableEntry& Variable(int position);
inline bool IsSurfaceVariable(int position) {
    return position <= SurfaceVariableTotal;
}
// Record number of a variable in its run file (surface or level).
inline int RecordNumber(int position) {
    return IsSurfaceVariable(position) ? position : position - SurfaceVariableTotal;
}
// One of the AccumulatedVariables, the 17 surface variables taken over the AccumulationWindow.
bool IsAccumulated(int position);

struct LevelEntry {
    int Pressure;           // hPa
    std::string_view Name;  // five characters: the digits left-aligned, blank-padded
};

// Entry k - 1 is level position k: 1000 hPa first, 200 hPa last.
extern const std::array<LevelEntry, LevelTotal> LevelTable;

}  // namespace crop
