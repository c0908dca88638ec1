// Gathering of a day's run files: the surface and level files opened in their
// visiting order, counted, reported when missing, and checked against the
// records that will be read from them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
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
    // How much of the day's messages precedes it: what a failure in one of its
    // reads lets through.
    std::size_t MessagesBefore;
};

// Where the gathering of a day's files stopped, and the stop the run meets
// there: a file holding fewer records than are to be read from it (At: that
// file and its first record that does not fit), or a file that could not be
// opened for want of descriptors or memory (At: the place of its first read).
struct GatherStop {
    ReadPosition At;
    FatalError Error;
};

// The day's files of one kind (surface or level).
struct DayFiles {
    std::vector<OpenedRunFile> Opened;  // in visiting order
    int32_t Missing = 0;                // files that could not be opened
    // The run-file errors of the gathering, held back until the reads are done.
    std::string Messages;
    std::optional<GatherStop> Stop;

    // The opened file (index into Opened) of each step of `window`, in time
    // order: a missing file leaves no gap, the k-th file opened in a window is
    // its step k. Every level file is a step of the instant window.
    std::span<const int32_t> Steps(StepWindow window) const {
        return WindowSteps[static_cast<std::size_t>(window)];
    }
    std::array<std::vector<int32_t>, 2> WindowSteps;  // by StepWindow

    // Back to no file, keeping the storage.
    void Clear();
};

// Makes room for every descriptor the run holds at once: those open when it
// started (the standard streams among them), a day's files of one kind, and
// an output written beside them (the daily program writes a day's grids while
// the next day's files are open). Counted whatever the number of threads, so
// that whether a run completes never depends on it. Raises the soft limit of
// open files as far as that needs; where the hard limit is too small, throws
// FatalError before any run file is opened.
void ReserveOpenFiles(const Selection& selection);

// RunDirectory/2D/RunLabel RunStartStamp+STAMP HH_2D.bin (or 3D), not cut.
std::string RunFileName(const RunConfig& config, const CalendarState& calendar, char dimension,
                        const std::string& stamp, const char* hour);

// Opens the surface run files that a selected variable needs, in slot order,
// makes each opened file a step of each of its windows and checks its size
// against the selected records of its windows, each of `points` values (the
// grid's, ArrayShape::Points).
void GatherSurfaceSteps(const RunConfig& config, const CalendarState& calendar,
                        const Selection& selection, int64_t points, const DayState& day,
                        DayFiles& files);

// Opens the day's four level run files in time order, each one a step, and
// checks their sizes against the selected level variables' records, each of
// LevelTotal grids of `points` values.
void GatherLevelSteps(const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, int64_t points, const DayState& day,
                      DayFiles& files);

// The day's surface notice, when files were missing; `ending` is the last
// character of its line, the program's (text::DailySurfaceNoticeEnding or
// text::MonthlySurfaceNoticeEnding).
void ReportMissingSurfaceFiles(const DayFiles& files, const DayState& day, char ending,
                               std::ostream& out);

// The day's level notice, when level files were missing; it ends with
// text::LevelNoticeEnding in both programs.
void ReportMissingLevelFiles(const DayFiles& files, const DayState& day, std::ostream& out);

}  // namespace crop
