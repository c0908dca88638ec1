// The one walk that both programs run: configuration, validation, selection
// and summary, then every day of the period, then the descriptors.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/configuration.hpp"
#include "shared/day_reduction.hpp"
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
    ArrayShape Shape;
    FloatArray MaskGrid;  // only with a mask argument
    float OutputUndef = 0.0f;
    int32_t PeriodCount = 0;
    int32_t LastMonthOfYear = 12;
    int32_t LastDayOfMonth = 0;
    DayState Day;
};

// What a program does with the daily values. It takes every day's values as
// they are computed (TakeDayValues, from the worker threads), whatever
// SplitByVariable says.
class Sink : public DayValuesSink {
  public:
    // Once, after the selection and OutputUndef are fixed, before the mask is
    // read. Of the run's `threads`, returns how many the sink keeps busy
    // itself; the reduction runs on the others.
    virtual int Prepare(const RunState& state, int threads) = 0;
    // Every day, once all of the day's values are taken. Returns false when
    // the day's output goes on in the background: the day then ends at the
    // next Settle.
    virtual bool DayEnd(RunState& state, std::ostream& out) = 0;
    // Before anything more is printed: what the sink still does in the
    // background ends, what it reported is printed, and its stop, if it met
    // one, is thrown. Returns true when that ended a day.
    virtual bool Settle(std::ostream&) { return false; }
    // After the month's last day.
    virtual void MonthEnd(RunState& state, std::ostream& out) = 0;
    // Right after the walk.
    virtual void Release() = 0;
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
