#include "shared/run_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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

// The slots [first, end) of the surface files that a selected variable needs.
struct SlotRange {
    std::size_t First;
    std::size_t End;
};

SlotRange SurfaceSlots(const Selection& selection) {
    return {selection.AnyAccumulatedVariable() ? 0 : FirstSharedSlot,
            selection.SurfaceVariableCount() > selection.AccumulatedCount() ? TimeSlots.size()
                                                                            : FirstInstantOnlySlot};
}

// The file opened last becomes the next step of `window`.
void AddStep(DayFiles& files, StepWindow window) {
    files.WindowSteps[static_cast<std::size_t>(window)].push_back(
        static_cast<int32_t>(files.Opened.size() - 1));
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
                throw ShortRecordError(records[v], file.Path());
            }
        }
        return true;
    } catch (const FatalError& error) {
        files.Stop = GatherStop{{index, static_cast<int32_t>(v)}, error};
        return false;
    }
}

// Opens the run file `name` as the next of the day's files of one kind. False
// when it did not open: missing, it is counted and its error held back; or
// the gathering stops at it, for want of descriptors or memory.
bool OpenNext(DayFiles& files, const std::string& name) {
    std::optional<InputFile> file;
    try {
        file = InputFile::OpenExisting(FileSystemPath(name));
    } catch (const FatalError& error) {
        files.Stop = GatherStop{{static_cast<int32_t>(files.Opened.size()), 0}, error};
        return false;
    }
    if (!file) {
        AppendFileMessage(files.Messages, text::RunFileError, name);
        ++files.Missing;
        return false;
    }
    files.Opened.push_back({std::move(*file), files.Messages.size()});
    return true;
}

// Counts the descriptors open now below `limit`: the numbers that a new
// open cannot take. One open above it takes no place below it. /proc tells
// which are open; without it each number below `limit` is tried.
int64_t OpenDescriptorsBelow(rlim_t limit) {
    const auto below = [&](long fd) { return fd >= 0 && static_cast<rlim_t>(fd) < limit; };
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(listing);
        int64_t count = 0;
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const long fd = std::strtol(entry->d_name, nullptr, 10);
            if (fd != own && below(fd)) {
                ++count;
            }
        }
        ::closedir(listing);
        return count;
    }
    int64_t count = 0;
    for (rlim_t fd = 0; fd < limit; ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) {
            ++count;
        }
    }
    return count;
}

void PrintDayNotice(std::ostream& out, std::string_view kind, const std::string& dayStamp,
                    int32_t missing, char ending) {
    PrintMessage(out, text::DayNotice(kind, dayStamp, missing, ending));
}

// The most run files of one kind that a day of `selection` keeps open together.
int32_t DayFilesOpenAtOnce(const Selection& selection) {
    int32_t surface = 0;
    if (selection.AnySurfaceVariable()) {
        const SlotRange slots = SurfaceSlots(selection);
        surface = static_cast<int32_t>(slots.End - slots.First);
    }
    const int32_t level = selection.AnyLevelVariable() ? LevelTimesPerDay : 0;
    return std::max(surface, level);
}

}  // namespace

void ReserveOpenFiles(const Selection& selection) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    // The mask is read alone, before the walk: a day's files make the most.
    constexpr rlim_t CountedBelow = 65536;
    const int64_t inherited = OpenDescriptorsBelow(
        limit.rlim_max == RLIM_INFINITY ? CountedBelow : std::min(limit.rlim_max, CountedBelow));
    const auto needed = static_cast<rlim_t>(inherited + DayFilesOpenAtOnce(selection) + 1);
    if (limit.rlim_cur >= needed) {
        return;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        throw FatalError(text::OpenFileLimitOperation, "",
                         text::DescriptorShortfallReason(needed, limit.rlim_max));
    }
    // Room to spare where the hard limit allows it, for what the C library
    // or a sanitizer's runtime opens on its own.
    constexpr rlim_t RoomToSpare = 16;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY
                         ? needed + RoomToSpare
                         : std::min(needed + RoomToSpare, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ThrowSystemError(text::OpenFileLimitOperation, "", errno);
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
    Missing = 0;
    Messages.clear();
    Stop.reset();
    for (std::vector<int32_t>& steps : WindowSteps) {
        steps.clear();
    }
}

void GatherSurfaceSteps(const RunConfig& config, const CalendarState& calendar,
                        const Selection& selection, int64_t points, const DayState& day,
                        DayFiles& files) {
    files.Clear();
    const SlotRange slots = SurfaceSlots(selection);
    std::array<int32_t, SurfaceVariableTotal> records{};
    for (std::size_t slot = slots.First; slot < slots.End; ++slot) {
        const TimeSlot& time = TimeSlots[slot];
        const std::string name =
            RunFileName(config, calendar, '2',
                        time.PreviousDay ? day.PreviousDayStamp : day.DayStamp, time.Hour);
        if (!OpenNext(files, name)) {
            if (files.Stop) {
                return;
            }
            continue;
        }
        if (time.AccumulationWindow) {
            AddStep(files, StepWindow::Accumulation);
        }
        if (time.InstantWindow) {
            AddStep(files, StepWindow::Instant);
        }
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

void ReportMissingSurfaceFiles(const DayFiles& files, const DayState& day, char ending,
                               std::ostream& out) {
    if (files.Missing > 0) {
        PrintDayNotice(out, text::SurfaceNoticeKind, day.DayStamp, files.Missing, ending);
    }
}

void ReportMissingLevelFiles(const DayFiles& files, const DayState& day, std::ostream& out) {
    if (files.Missing > 0) {
        PrintDayNotice(out, text::LevelNoticeKind, day.DayStamp, files.Missing,
                       text::LevelNoticeEnding);
    }
}

void GatherLevelSteps(const RunConfig& config, const CalendarState& calendar,
                      const Selection& selection, int64_t points, const DayState& day,
                      DayFiles& files) {
    files.Clear();
    const int64_t recordValues = CheckedProduct("the level record", {points, LevelTotal});
    std::array<int32_t, VariableCount - SurfaceVariableTotal> records{};
    const std::size_t count = selection.LevelVariableIndexList.size();
    for (std::size_t n = 0; n < count; ++n) {
        records[n] = RecordNumber(selection.LevelVariableIndexList[n]);
    }
    for (const char* hour : LevelHours) {
        if (!OpenNext(files, RunFileName(config, calendar, '3', day.DayStamp, hour))) {
            if (files.Stop) {
                return;
            }
            continue;
        }
        AddStep(files, StepWindow::Instant);
        if (!CheckSize(files, std::span(records).first(count), recordValues)) {
            return;
        }
    }
}

}  // namespace crop
