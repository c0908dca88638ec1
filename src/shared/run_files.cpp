#include "shared/run_files.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "shared/calendar.hpp"
#include "shared/catalogue.hpp"
#include "shared/file_io.hpp"
#include "shared/messages.hpp"

namespace crop {

namespace {

// One 3-hourly surface file of a day, in the order the files are visited.
struct TimeSlot {
    bool PreviousDay;         // named from PreviousDayStamp, else DayStamp
    const char* Hour;         // two digits
    bool AccumulationWindow;  // previous day 15 h to current day 12 h
    bool InstantWindow;       // current day 00 h to 21 h
};

constexpr std::array<TimeSlot, 11> TimeSlots{{
    {true, "15", true, false},
    {true, "18", true, false},
    {true, "21", true, false},
    {false, "00", true, true},
    {false, "03", true, true},
    {false, "06", true, true},
    {false, "09", true, true},
    {false, "12", true, true},
    {false, "15", false, true},
    {false, "18", false, true},
    {false, "21", false, true},
}};

// Slots 1-3 serve only the accumulated variables, slots 9-11 only the others.
constexpr std::size_t FirstSharedSlot = 3;
constexpr std::size_t FirstInstantOnlySlot = 8;

constexpr std::array<const char*, LevelTimesPerDay> LevelHours{"00", "06", "12", "18"};

// The fatal stop of a read of record `record` that the file cannot hold.
FatalError ShortRecord(int32_t record, const std::string& path) {
    return FatalError("read of record " + std::to_string(record) + " from", path,
                      "the file ends before the end of the record");
}

// Checks the file opened last against the records to be read from it, in
// read order (`records[v]`: the record of variable v, 0 for one not read from
// it). The first that does not fit stops the gathering, as reading it would
// stop the run. Returns false when it stopped.
bool CheckSize(DayFiles& files, std::span<const int32_t> records, int64_t recordValues) {
    const auto index = static_cast<int32_t>(files.Opened.size() - 1);
    const InputFile& file = files.Opened.back().File;
    std::size_t v = 0;
    try {
        const int64_t size = file.Size();
        for (; v < records.size(); ++v) {
            if (records[v] != 0 &&
                size < CheckedProduct(file.Path(), {records[v], recordValues, 4})) {
                throw ShortRecord(records[v], file.Path());
            }
        }
        return true;
    } catch (const FatalError& error) {
        files.StoppedAt = ReadPosition{index, static_cast<int32_t>(v)};
        files.Stop = error;
        return false;
    }
}

void PrintDayNotice(std::ostream& out, std::string_view kind, const std::string& dayStamp,
                    int32_t missing, char ending) {
    PrintMessage(out, text::DayNotice(kind, dayStamp, missing, ending));
}

}  // namespace

void AllowDayFilesOpen() {
    // The standard streams, the day's surface files, a grid, and room to spare.
    constexpr rlim_t Needed = 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < Needed) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? Needed : std::min(Needed, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string RunFileName(const RunConfig& config, const CalendarState& calendar, char dimension,
                        const std::string& stamp, const char* hour) {
    std::string name(TrimTrailingBlanks(config.RunDirectory));
    name += '/';
    name += dimension;
    name += "D/";
    name += TrimTrailingBlanks(config.RunLabel);
    name += calendar.RunStartStamp;
    name += '+';
    name += stamp;
    name += hour;
    name += '_';
    name += dimension;
    name += "D.bin";
    return name;
}

void DayFiles::Clear() {
    Opened.clear();
    Messages.clear();
    StoppedAt.reset();
    Stop.reset();
}

void GatherSurfaceSteps(const RunConfig& config, const CalendarState& calendar,
                        const Selection& selection, DayState& day, DayFiles& files) {
    files.Clear();
    const int64_t points = CheckedProduct("the grid", {config.PointsX, config.PointsY});
    const std::size_t first = selection.AnyAccumulatedVariable ? 0 : FirstSharedSlot;
    const std::size_t end = selection.SurfaceVariableCount > selection.AccumulatedCount
                                ? TimeSlots.size()
                                : FirstInstantOnlySlot;
    std::array<int32_t, SurfaceVariableTotal> records{};
    for (std::size_t slot = first; slot < end; ++slot) {
        const TimeSlot& time = TimeSlots[slot];
        const std::string name =
            RunFileName(config, calendar, '2',
                        time.PreviousDay ? day.PreviousDayStamp : day.DayStamp, time.Hour);
        std::optional<InputFile> file = InputFile::OpenExisting(FileSystemPath(name));
        if (!file) {
            AppendFileMessage(files.Messages, text::RunFileError, name);
            ++day.MissingSurfaceFiles;
            continue;
        }
        // A missing file leaves no gap: the k-th file opened in a window is step k.
        if (time.AccumulationWindow) {
            ++day.AccumulationSteps;
        }
        if (time.InstantWindow) {
            ++day.InstantSteps;
        }
        files.Opened.push_back({std::move(*file),
                                time.AccumulationWindow ? day.AccumulationSteps : 0,
                                time.InstantWindow ? day.InstantSteps : 0, files.Messages.size()});
        // Each selected variable is read from the files of its own window.
        const std::size_t count = selection.SurfaceIndexList.size();
        for (std::size_t v = 0; v < count; ++v) {
            const int32_t position = selection.SurfaceIndexList[v];
            const bool read =
                IsAccumulated(position) ? time.AccumulationWindow : time.InstantWindow;
            records[v] = read ? RecordNumber(position) : 0;
        }
        if (!CheckSize(files, std::span(records).first(count), points)) {
            return;
        }
    }
}

void ReportMissingSurfaceFiles(const DayState& day, char ending, std::ostream& out) {
    if (day.MissingSurfaceFiles > 0) {
        PrintDayNotice(out, "SUPERFICIE", day.DayStamp, day.MissingSurfaceFiles, ending);
    }
}

void ReportMissingLevelFiles(const DayState& day, std::ostream& out) {
    if (day.MissingLevelFiles > 0) {
        PrintDayNotice(out, "NIVEL", day.DayStamp, day.MissingLevelFiles, '!');
    }
}

void GatherLevelSteps(const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, DayState& day, DayFiles& files) {
    files.Clear();
    const int64_t recordValues =
        CheckedProduct("the level record", {config.PointsX, config.PointsY, LevelTotal});
    std::array<int32_t, VariableCount - SurfaceVariableTotal> records{};
    const std::size_t count = selection.LevelVariableIndexList.size();
    for (std::size_t n = 0; n < count; ++n) {
        records[n] = RecordNumber(selection.LevelVariableIndexList[n]);
    }
    for (const char* hour : LevelHours) {
        const std::string name = RunFileName(config, calendar, '3', day.DayStamp, hour);
        std::optional<InputFile> file = InputFile::OpenExisting(FileSystemPath(name));
        if (!file) {
            AppendFileMessage(files.Messages, text::RunFileError, name);
            ++day.MissingLevelFiles;
            continue;
        }
        files.Opened.push_back({std::move(*file), 0, ++day.LevelSteps, files.Messages.size()});
        if (!CheckSize(files, std::span(records).first(count), recordValues)) {
            return;
        }
    }
}

}  // namespace crop
