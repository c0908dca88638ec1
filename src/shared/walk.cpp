#include "shared/walk.hpp"

#include <cerrno>
#include <csignal>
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

// Standard output is the run's only report of the files it could not read or
// create: a failure to write it is a failing write like any other, not a
// success with the report lost.
void FlushStandardOutput(std::ostream& out) {
    errno = 0;
    out.flush();
    if (!out) {
        const int err = errno;
        if (err != 0) {
            ThrowSystemError("write of", "standard output", err);
        }
        throw FatalError("write of", "standard output", "the stream failed");
    }
}

// Every day ends with standard output flushed: once its grids are written,
// where the sink writes them in the background.
void SettleDayBefore(Sink& sink, std::ostream& out) {
    if (sink.Settle(out)) {
        FlushStandardOutput(out);
    }
}

void ProcessDay(const ProgramVariant& variant, Sink& sink, RunState& state, DayPath& path,
                std::ostream& out) {
    DayState& day = state.Day;
    if (!variant.PeriodCountsMonths) {
        ++state.PeriodCount;
    }
    day.DayStamp = DateStamp(day.CurrentDate);
    day.AccumulationSteps = 0;
    day.InstantSteps = 0;
    day.LevelSteps = 0;
    day.MissingSurfaceFiles = 0;
    day.MissingLevelFiles = 0;
    day.PreviousDate = PreviousDay(day.CurrentDate, state.Calendar.Kind);
    day.PreviousDayStamp = DateStamp(day.PreviousDate);

    const Markers markers{state.Config.UndefValue, state.OutputUndef};
    // The sink settles before each kind's messages: all that the days before
    // printed comes first.
    if (state.Chosen.AnySurfaceVariable) {
        const std::span<const float> mask = state.MaskGrid.Exists()
                                                ? state.MaskGrid.Slice(0, state.MaskGrid.Size())
                                                : std::span<const float>{};
        GatherSurfaceSteps(state.Config, state.Calendar, state.Chosen, day, path.Surface);
        path.Reduction.ComputeSurfaceDaily(state.Chosen, day, markers, mask, path.Surface, sink);
        SettleDayBefore(sink, out);
        path.Reduction.ReportReads(path.Surface, out);
        ReportMissingSurfaceFiles(day, variant.SurfaceNoticeEnding, out);
    }
    if (state.Chosen.AnyLevelVariable) {
        GatherLevelSteps(state.Config, state.Calendar, state.Chosen, day, path.Level);
        path.Reduction.ComputeLevelDaily(state.Chosen, day, markers, path.Level, sink);
        SettleDayBefore(sink, out);
        path.Reduction.ReportReads(path.Level, out);
        ReportMissingLevelFiles(day, out);
    }
    if (sink.DayEnd(state, out)) {
        FlushStandardOutput(out);
    }
}

// Year by year, month by month, day by day from StartDate to EndDate; the
// loops test at their head, and day and month go back to 1 only when a month
// or a year is finished.
void WalkCalendar(const ProgramVariant& variant, Sink& sink, RunState& state, DayPath& path,
                  std::ostream& out) {
    Date& current = state.Day.CurrentDate;
    const Date end = state.Config.EndDate;
    while (current.Year <= end.Year) {
        if (current.Year == end.Year) {
            state.LastMonthOfYear = end.Month;
        }
        while (current.Month <= state.LastMonthOfYear) {
            if (variant.PeriodCountsMonths) {
                ++state.PeriodCount;
            }
            state.LastDayOfMonth = lastdaycheck(current.Year, current.Month, state.Calendar.Kind);
            if (current.Year == end.Year && current.Month == end.Month) {
                state.LastDayOfMonth = end.Day;
            }
            while (current.Day <= state.LastDayOfMonth) {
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

int Run(const ProgramVariant& variant, Sink& sink, const std::vector<std::string>& args,
        std::ostream& out) {
    if (!InputFileExists(std::string(InputFileName))) {
        return WriteInputTemplate(variant.Template, out, std::string(InputFileName)) ? ExitSuccess
                                                                                     : ExitReported;
    }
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
    state.Shape = {CheckedProduct("the grid", {state.Config.PointsX, state.Config.PointsY}),
                   state.Chosen.SurfaceVariableCount, state.Chosen.LevelVariableCount,
                   state.Chosen.LevelCount};
    state.OutputUndef = variant.FixedOutputUndef.value_or(state.Config.UndefValue);
    AllowDayFilesOpen();
    const int threads = DefaultThreadCount();
    const int sinkThreads = sink.Prepare(state, threads);
    WorkerPool pool(threads - sinkThreads);
    DayReduction reduction(state.Shape, pool);
    state.Day.CurrentDate = state.Config.StartDate;
    state.LastMonthOfYear = 12;
    state.PeriodCount = 0;
    if (state.Config.MaskGiven && !ReadMaskFile(state.Config, state.MaskGrid, out)) {
        return ExitReported;
    }

    DayPath path{reduction, {}, {}};
    try {
        WalkCalendar(variant, sink, state, path, out);
    } catch (...) {
        // What the sink was still doing came first; a stop of its own wins.
        SettleDayBefore(sink, out);
        throw;
    }
    SettleDayBefore(sink, out);

    sink.Release();
    if (state.PeriodCount >= 1 && state.Config.SplitByVariable) {
        WriteDescriptors(state.Config, state.Chosen, variant.Descriptor, state.OutputUndef,
                         state.PeriodCount, out);
    }
    return ExitSuccess;
}

}  // namespace

int RunProgram(const ProgramVariant& variant, Sink& sink, const std::vector<std::string>& args,
               std::ostream& out, std::ostream& err) {
    try {
        const int status = Run(variant, sink, args, out);
        FlushStandardOutput(out);
        return status;
    } catch (const FatalError& error) {
        // What standard output already holds stays complete and ahead of the report.
        out.flush();
        err << FatalReport(variant.ProgramName, error) << '\n';
        err.flush();
        return ExitFatal;
    } catch (const std::bad_alloc&) {
        out.flush();
        err << variant.ProgramName << ": allocation of working memory: out of memory\n";
        err.flush();
        return ExitFatal;
    } catch (const std::exception& error) {
        out.flush();
        err << variant.ProgramName << ": stopped: " << error.what() << '\n';
        err.flush();
        return ExitFatal;
    }
}

int RunMain(const ProgramVariant& variant, Sink& sink, int argc, char** argv) {
    // A write past the file-size limit must fail with EFBIG rather than kill
    // the program, so that the half-written output is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    std::ios_base::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunProgram(variant, sink, args, std::cout, std::cerr);
}

}  // namespace crop
