// The one walk that both programs run: configuration, validation, selection
// and summary, then every day of the period, then the descriptors.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/configuration.hpp"
#include "shared/day_state.hpp"
#include "shared/descriptor_writer.hpp"
#include "shared/selection.hpp"
#include "shared/summary.hpp"
#include "shared/working_arrays.hpp"

namespace crop {

// Exit statuses: a failure the program reports itself must not look like
// success to the scripts that run it.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitReported = 1;
inline constexpr int ExitFatal = 127;

// Everything a run holds, owned by the walk and handed to each stage.
struct RunState {
    RunConfig Config;
    CalendarState Calendar;
    Selection Chosen;
    WorkingArrays Arrays;
    float OutputUndef = 0.0f;
    int32_t PeriodCount = 0;
    int32_t LastMonthOfYear = 12;
    int32_t LastDayOfMonth = 0;
    int32_t FirstDayOfMonth = 0;  // the first day walked in the current month
    DayState Day;
};

// What a program does with the daily values: at the end of every day, and at
// the end of every month before its day stacks are released.
class Sink {
  public:
    virtual ~Sink() = default;
    // Once, after the run buffers exist and before the mask is read.
    virtual void Prepare(RunState& state) = 0;
    // After the day's values stand in the day stacks; only with SplitByVariable.
    virtual void DayEnd(RunState& state, int dayOfMonth, std::ostream& out) = 0;
    // After the month's last day, before its day stacks are released.
    virtual void MonthEnd(RunState& state, std::ostream& out) = 0;
    // Right after the walk, with the step buffers.
    virtual void Release(RunState& state) = 0;
};

// Where the two programs differ, apart from their sinks.
struct ProgramVariant {
    std::string_view ProgramName;
    TemplateVariant Template;
    SummaryTexts Summary;
    char SurfaceNoticeEnding;               // last character of the surface day notice
    std::optional<float> FixedOutputUndef;  // none: OutputUndef equals UndefValue
    bool PeriodCountsMonths;                // PeriodCount grows per month, else per day
    DescriptorVariant Descriptor;
};

// Runs one program in the current directory with the command-line arguments
// after the program's name. Returns the exit status; a fatal stop is reported
// on `err` after `out` is flushed.
int RunProgram(const ProgramVariant& variant, Sink& sink, const std::vector<std::string>& args,
               std::ostream& out, std::ostream& err);

// The whole of a program's main: standard streams, signals, arguments.
int RunMain(const ProgramVariant& variant, Sink& sink, int argc, char** argv);

}  // namespace crop
