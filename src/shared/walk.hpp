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
    DayState Day;
};

// What a program does with the daily values. It takes every day's values as
// they are computed (TakeDayValues, from the worker threads), whether or not
// the run writes its outputs (WritesOutputs).
class Sink : public DayValuesSink {
  public:
    // Once, after the selection and OutputUndef are fixed, before the mask is
    // read: what the sink cannot do without. A refused allocation stops the run.
    virtual void Prepare(const RunState& state) = 0;
    // Whether the sink writes its outputs in the background where it can; it
    // then takes one of the run's threads.
    virtual bool WritesInBackground(const RunState&) const { return false; }
    // Starts what writing in the background needs. False, keeping none of it,
    // where memory or the thread is refused: the sink then writes at once,
    // with the same bytes, and its thread goes to the reduction.
    virtual bool StartBackground() { return false; }
    // Every day, once all of the day's values are taken.
    virtual void DayEnd(const RunState& state, std::ostream& out) = 0;
    // Before the walk prints anything more: what the sink still writes in the
    // background is complete, and the stop it met, if any, is thrown.
    virtual void Settle() {}
    // After the month's last day.
    virtual void MonthEnd(const RunState& state, std::ostream& out) = 0;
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

// The whole of a program's main: standard streams, signals, arguments; runs
// the program in the current directory and returns its exit status. A fatal
// stop is reported in one line on standard error.
int RunMain(const ProgramVariant& variant, Sink& sink, int argc, char** argv);

}  // namespace crop
