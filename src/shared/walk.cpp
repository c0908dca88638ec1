#include "shared/walk.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "shared/file_io.hpp"
#include "shared/mask.hpp"
#include "shared/messages.hpp"
#include "shared/run_files.hpp"
#include "shared/statistics.hpp"
#include "shared/worker_pool.hpp"

namespace crop {

namespace {

// What a day runs on: the threads' reduction and the day's files, kept for
// the run so that no day allocates them anew.
struct DayPath {
    DayReduction& Reduction;
    DayFiles Surface;
    DayFiles Level;
};

void ProcessDay(const ProgramVariant& variant, Sink& sink, RunState& state, DayPath& path,
                std::ostream& out) {
    DayState& day = state.Day;
    if (!variant.PeriodCountsMonths) {
        ++state.PeriodCount;
    }
    day.DayStamp = DateStamp(day.CurrentDate);
    day.PreviousDayStamp = DateStamp(PreviousDay(day.CurrentDate, state.Calendar.Kind));

    const UndefinedMarkers markers{state.Config.UndefValue, state.OutputUndef};
    // The sink settles before each kind's messages: all that the days before
    // printed comes first.
    if (state.Chosen.AnySurfaceVariable()) {
        const std::span<const float> mask = state.MaskGrid.Exists()
                                                ? state.MaskGrid.Slice(0, state.MaskGrid.Size())
                                                : std::span<const float>{};
        GatherSurfaceSteps(state.Config, state.Calendar, state.Chosen, state.Shape.Points, day,
                           path.Surface);
        path.Reduction.ComputeSurfaceDaily(state.Chosen, markers, mask, path.Surface, sink);
        sink.Settle();
        path.Reduction.ReportReads(path.Surface, out);
        ReportMissingSurfaceFiles(path.Surface, day, variant.SurfaceNoticeEnding, out);
    }
    if (state.Chosen.AnyLevelVariable()) {
        GatherLevelSteps(state.Config, state.Calendar, state.Chosen, state.Shape.Points, day,
                         path.Level);
        path.Reduction.ComputeLevelDaily(state.Chosen, markers, path.Level, sink);
        sink.Settle();
        path.Reduction.ReportReads(path.Level, out);
        ReportMissingLevelFiles(path.Level, day, out);
    }
    sink.DayEnd(state, out);
}

// Year by year, month by month, day by day from StartDate to EndDate; the
// loops test at their head, and day and month go back to 1 only when a month
// or a year is finished.
void WalkCalendar(const ProgramVariant& variant, Sink& sink, RunState& state, DayPath& path,
                  std::ostream& out) {
    Date& current = state.Day.CurrentDate;
    const Date end = state.Config.EndDate;
    int32_t lastMonthOfYear = 12;
    while (current.Year <= end.Year) {
        if (current.Year == end.Year) {
            lastMonthOfYear = end.Month;
        }
        while (current.Month <= lastMonthOfYear) {
            if (variant.PeriodCountsMonths) {
                ++state.PeriodCount;
            }
            int32_t lastDayOfMonth = lastdaycheck(current.Year, current.Month, state.Calendar.Kind);
            if (current.Year == end.Year && current.Month == end.Month) {
                lastDayOfMonth = end.Day;
            }
            while (current.Day <= lastDayOfMonth) {
                ProcessDay(variant, sink, state, path, out);
                ++current.Day;
            }
            sink.MonthEnd(state, out);
            current.Day = 1;
            ++current.Month;
        }
        current.Month = 1;
        ++current.Year;
    }
}

// Memory kept free while the threads beyond the first take theirs: what the
// walk allocates later (names, messages) must never fail for what a thread on
// top of the first one took.
constexpr std::size_t HeadroomBytes = std::size_t{4} << 20;

// The threads beyond the walk's own, as the plan gives them, each only where
// its memory and its start are granted. A sink's writer that is refused gives
// its thread to the reduction.
void StartThreads(const ThreadPlan& plan, Sink& sink, DayReduction& reduction) {
    void* const headroom = std::malloc(HeadroomBytes);
    if (headroom == nullptr) {
        return;
    }
    const bool writerRefused = plan.SinkWriter && !sink.StartBackground();
    reduction.UseThreads(plan.Reduction + (writerRefused ? 1 : 0));
    std::free(headroom);
}

int Run(const ProgramVariant& variant, Sink& sink, const std::vector<std::string>& args,
        std::ostream& out) {
    // The entry itself, not what it names: a dangling link or an unreadable
    // file still stands in the way of the template.
    if (!EntryExists(InputFileName)) {
        return WriteInputTemplate(variant.Template, out, std::string(InputFileName)) ? ExitSuccess
                                                                                     : ExitReported;
    }
    // What an ended run left of the template's hidden names, as a run that
    // finds an output existing removes what was left of the output's.
    RemoveStrays(InputFileName);
    RunState state;
    if (!args.empty()) {
        state.Config.MaskGiven = true;
        state.Config.MaskPath = args.front();
    }
    ReadRunConfig(std::string(InputFileName), state.Config);
    if (!ValidateRunConfig(state.Config, state.Calendar, out)) {
        return ExitReported;
    }
    if (!SelectVariablesAndLevels(state.Config, state.Calendar, variant.Summary, out,
                                  state.Chosen)) {
        return ExitReported;
    }
    FlushStandardOutput(out);
    ReserveOpenFiles(state.Chosen);
    state.Shape = {CheckedProduct("the grid", {state.Config.PointsX, state.Config.PointsY}),
                   state.Chosen.SurfaceVariableCount(), state.Chosen.LevelVariableCount(),
                   state.Chosen.LevelCount()};
    state.OutputUndef = variant.FixedOutputUndef.value_or(state.Config.UndefValue);
    // What one thread needs first: only that may stop the run.
    sink.Prepare(state);
    DayReduction reduction(state.Shape);
    state.Day.CurrentDate = state.Config.StartDate;
    state.PeriodCount = 0;
    if (state.Config.MaskGiven &&
        !ReadMaskFile(state.Config, state.Shape.Points, state.MaskGrid, out)) {
        return ExitReported;
    }
    StartThreads(DefaultThreadPlan(sink.WritesInBackground(state)), sink, reduction);

    DayPath path{reduction, {}, {}};
    try {
        WalkCalendar(variant, sink, state, path, out);
    } catch (...) {
        // What the sink was still writing came first; a stop of its own wins.
        sink.Settle();
        throw;
    }
    sink.Settle();

    sink.Release();
    WriteDescriptors(state.Config, state.Chosen, variant.Descriptor, state.OutputUndef,
                     state.PeriodCount, out);
    return ExitSuccess;
}

// The line that reports the stop `failure`.
std::string StopReport(std::string_view program, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FatalError& error) {
        return FatalReport(program, error);
    } catch (const std::bad_alloc&) {
        return FatalReport(program, text::OutOfMemoryStop);
    } catch (const std::exception& error) {
        return FatalReport(program, text::ExceptionStop(error.what()));
    } catch (...) {
        return FatalReport(program, text::UnknownStop);
    }
}

// Runs one program in the current directory with the command-line arguments
// after the program's name. Returns the exit status; a fatal stop is reported
// on `err` after what `out` holds.
int RunProgram(const ProgramVariant& variant, Sink& sink, const std::vector<std::string>& args,
               std::ostream& out, std::ostream& err) {
    try {
        const int status = Run(variant, sink, args, out);
        FlushStandardOutput(out);
        return status;
    } catch (...) {
        const std::string report = StopReport(variant.ProgramName, std::current_exception());
        // What standard output already holds stays complete and ahead of the report.
        out.flush();
        err << report << '\n';
        err.flush();
        return ExitFatal;
    }
}

}  // namespace

int RunMain(const ProgramVariant& variant, Sink& sink, int argc, char** argv) {
    // A write past the file-size limit fails with EFBIG, and one into a closed
    // pipe with EPIPE, rather than kill the program: the half-written output is
    // removed and the stop reported with its reason.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    StandardOutputBuffer buffer(STDOUT_FILENO);
    std::ostream out(&buffer);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunProgram(variant, sink, args, out, std::cerr);
}

}  // namespace crop
