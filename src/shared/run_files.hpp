// Gathering of a day's run files: the surface and level files opened in their
// visiting order, counted, reported when missing, and checked against the
// records that will be read from them.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shared/configuration.hpp"
#include "shared/day_state.hpp"
#include "shared/file_io.hpp"
#include "shared/messages.hpp"
#include "shared/selection.hpp"

namespace crop {

// Where a read stands in the order in which one thread would read the day:
// file by file in visiting order, and within a file variable by variable in
// catalogue order; a file's close comes after its last read.
struct ReadPosition {
    int32_t File = 0;      // index among the day's opened files of its kind
    int32_t Variable = 0;  // index among the selected variables of its kind
    auto operator<=>(const ReadPosition&) const = default;
};

inline constexpr int32_t ClosePosition = std::numeric_limits<int32_t>::max();

// One run file of the day that opened.
struct OpenedRunFile {
    InputFile File;
    int32_t AccumulationStep;  // its step in the AccumulationWindow (from 1), 0 outside
    int32_t InstantStep;       // its step in the InstantWindow, or its level step
    // How much of the day's messages precedes it: what a failure in one of its
    // reads lets through.
    std::size_t MessagesBefore;
};

// The day's files of one kind (surface or level).
struct DayFiles {
    std::vector<OpenedRunFile> Opened;  // in visiting order
    // The run-file errors of the gathering, held back until the reads are done.
    std::string Messages;
    // A file that holds fewer records than are to be read from it stops the
    // gathering: here are its first record that does not fit, and the stop
    // that reading it would give.
    std::optional<ReadPosition> StoppedAt;
    std::optional<FatalError> Stop;

    // Back to no file, keeping the storage.
    void Clear();
};

// A day keeps its files of one kind open together (up to 11), beside the
// standard streams and a grid being written: raises the process's limit of
// open files to what that needs, where the hard limit allows, so that no
// file is reported missing that would open alone.
void AllowDayFilesOpen();

// RunDirectory/2D/RunLabel RunStartStamp+STAMP HH_2D.bin (or 3D), not cut.
std::string RunFileName(const RunConfig& config, const CalendarState& calendar, char dimension,
                        const std::string& stamp, const char* hour);

// Opens the surface run files that a selected variable needs, in slot order,
// gives each opened file its step in each of its windows and checks its size
// against the selected records of its windows; sets the day's surface counters.
void GatherSurfaceSteps(const RunConfig& config, const CalendarState& calendar,
                        const Selection& selection, DayState& day, DayFiles& files);

// Opens the day's four level run files in time order, each one a step, and
// checks their sizes against the selected level variables' records; sets the
// day's level counters.
void GatherLevelSteps(const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, DayState& day, DayFiles& files);

// The day's surface notice, when files were missing; `ending` is the last
// character of its line ('!' daily, ':' monthly).
void ReportMissingSurfaceFiles(const DayState& day, char ending, std::ostream& out);

// The day's level notice, when level files were missing; it ends with '!' in
// both programs.
void ReportMissingLevelFiles(const DayState& day, std::ostream& out);

}  // namespace crop
