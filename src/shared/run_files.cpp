#include "shared/run_files.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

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

// Opens a composed run-file name, or reports it as one that cannot be opened.
std::optional<InputFile> OpenRunFile(const std::string& name, std::ostream& out) {
    std::optional<InputFile> file = InputFile::OpenExisting(FileSystemPath(name));
    if (!file) {
        PrintFileMessage(out, text::RunFileError, name);
    }
    return file;
}

void PrintDayNotice(std::ostream& out, std::string_view kind, const std::string& dayStamp,
                    int32_t missing, char ending) {
    out << "\n   MSG # O CALCULO DAS VARIAVEIS DE " << kind << " DO DIA " << dayStamp
        << " FOI FEITO COM " << StampField(missing, 3) << " HORARIOS A MENOS" << ending << "\n\n";
}

}  // namespace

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

void GatherSurfaceSteps(const RunConfig& config, const CalendarState& calendar,
                        const Selection& selection, DayState& day, WorkingArrays& arrays,
                        std::ostream& out) {
    const std::size_t first = selection.AnyAccumulatedVariable ? 0 : FirstSharedSlot;
    const std::size_t end = selection.SurfaceVariableCount > selection.AccumulatedCount
                                ? TimeSlots.size()
                                : FirstInstantOnlySlot;
    for (std::size_t slot = first; slot < end; ++slot) {
        const TimeSlot& time = TimeSlots[slot];
        const std::string name =
            RunFileName(config, calendar, '2',
                        time.PreviousDay ? day.PreviousDayStamp : day.DayStamp, time.Hour);
        std::optional<InputFile> file = OpenRunFile(name, out);
        if (!file) {
            ++day.MissingSurfaceFiles;
            continue;
        }
        // A missing file leaves no gap: the k-th file opened in a window fills step k.
        if (time.AccumulationWindow) {
            ++day.AccumulationSteps;
        }
        if (time.InstantWindow) {
            ++day.InstantSteps;
        }
        for (int v = 1; v <= selection.SurfaceVariableCount; ++v) {
            const int32_t position = selection.SurfaceIndexList[static_cast<std::size_t>(v - 1)];
            if (IsAccumulated(position)) {
                if (time.AccumulationWindow) {
                    file->ReadRecord(RecordNumber(position),
                                     arrays.SurfaceStep(day.AccumulationSteps, v));
                }
            } else if (time.InstantWindow) {
                file->ReadRecord(RecordNumber(position), arrays.SurfaceStep(day.InstantSteps, v));
            }
        }
        file->Close();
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
                      const Selection& selection, DayState& day, WorkingArrays& arrays,
                      std::ostream& out) {
    const int64_t points = arrays.Shape.Points;
    // With every level selected a record and a level step have one layout.
    const bool allLevels = selection.LevelCount == LevelTotal;
    const std::span<float> record(arrays.LevelRecordBuffer.Data(),
                                  static_cast<std::size_t>(points * LevelTotal));
    for (const char* hour : LevelHours) {
        const std::string name = RunFileName(config, calendar, '3', day.DayStamp, hour);
        std::optional<InputFile> file = OpenRunFile(name, out);
        if (!file) {
            ++day.MissingLevelFiles;
            continue;
        }
        const int step = ++day.LevelSteps;
        for (int n = 1; n <= selection.LevelVariableCount; ++n) {
            const int32_t position =
                selection.LevelVariableIndexList[static_cast<std::size_t>(n - 1)];
            const std::span<float> dest = arrays.LevelStep(step, n);
            if (allLevels) {
                file->ReadRecord(RecordNumber(position), dest);
                continue;
            }
            file->ReadRecord(RecordNumber(position), record);
            for (int k = 1; k <= selection.LevelCount; ++k) {
                const int32_t level = selection.LevelIndexList[static_cast<std::size_t>(k - 1)];
                std::copy_n(record.begin() + (level - 1) * points, points,
                            dest.begin() + (k - 1) * points);
            }
        }
        file->Close();
    }
}

}  // namespace crop
