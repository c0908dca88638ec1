/*
 * Tests how run-file names are composed and how one day's surface and level files are gathered and
 * reduced on a 2 x 1 grid. RunFilesTest writes files in which every value encodes its slot or
 * time, record, slab and point. It then calls GatherSurfaceSteps or GatherLevelSteps to fill a
 * DayFiles, and hands that same DayFiles to a two-thread DayReduction whose output grids start as
 * kPoison. Gathering holds each missing-file message in files.Messages. Only ReportReads, called
 * after the computation, writes those messages to the stream, and a recorded Stop ends in a
 * FatalError only after the messages are out. ReportMissingSurfaceFiles and
 * ReportMissingLevelFiles then add the count notice.
 */
#include "shared/run_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/day_reduction.hpp"
#include "shared/messages.hpp"
#include "shared/statistics.hpp"
#include "shared/worker_pool.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Bits;
using test::ScratchDir;
using test::WriteFloats;

// Heading of the message each unreadable run file gets; test::FileMessage joins it with the file's
// path the way the gathering does.
constexpr const char* kRunFileError =
    "ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:";
constexpr float kPoison = 7777.0f;  // in every step slot that the day must not fill
// Undefined value given to the reductions; a variable with no step in its window gets it at both
// points.
constexpr float kUndef = -9999.0f;

// ---------------------------------------------------------------------------
// Names

struct NameCase {
    const char* Directory;
    const char* Label;
    char Dimension;
    const char* Stamp;
    const char* Hour;
    const char* Expected;
};

// A name is the directory, the dimension's sub-directory, the label, the run start stamp, '+', the
// day stamp and hour, then the dimension suffix. For example "/data/run1", "lab_", '2', "20050114"
// and "21" give "/data/run1/2D/lab_2005010100+2005011421_2D.bin". Trailing blanks of the directory
// and the label are dropped.
TEST(RunFileName, ComposesTheWholeNameFromTrimmedFields) {
    // 251 characters, so the composed name is well past 200 characters and must come back whole.
    const std::string longDirectory = "/" + std::string(250, 'd');
    const NameCase cases[] = {
        {"/data/run1", "lab_", '2', "20050114", "21",
         "/data/run1/2D/lab_2005010100+2005011421_2D.bin"},
        {"/data/run1      ", "lab_     ", '3', "20050115", "06",
         "/data/run1/3D/lab_2005010100+2005011506_3D.bin"},
        // A leading blank stays in the name; an empty label leaves the stamp after "/2D/".
        {" /lead", "", '2', "20050115", "00", " /lead/2D/2005010100+2005011500_2D.bin"},
    };
    // The run start stamp supplies the part of every name before '+'.
    CalendarState calendar;
    calendar.RunStartStamp = "2005010100";
    for (const NameCase& c : cases) {
        RunConfig config = test::MakeRunConfig();
        config.RunDirectory = c.Directory;
        config.RunLabel = c.Label;
        EXPECT_EQ(RunFileName(config, calendar, c.Dimension, c.Stamp, c.Hour), c.Expected);
    }
    RunConfig config = test::MakeRunConfig();
    config.RunDirectory = longDirectory;
    config.RunLabel = "x";
    EXPECT_EQ(RunFileName(config, calendar, '2', "20050115", "12"),
              longDirectory + "/2D/x2005010100+2005011512_2D.bin");
}

// ---------------------------------------------------------------------------
// Surface gathering on a 2 x 1 grid

// Slot s (1-11) of the day: file day, hour.
struct SlotFile {
    bool PreviousDay;
    const char* Hour;
};
// Entry 0 is left empty so that slots count from 1. Slots 1 to 3 are the previous day's 15, 18 and
// 21 h files, and slots 4 to 11 the day's 00 to 21 h files. The cases below put slots 1 to 8 in
// the accumulation window and slots 4 to 11 in the instant window.
constexpr SlotFile kSlots[12] = {{},
                                 {true, "15"},
                                 {true, "18"},
                                 {true, "21"},
                                 {false, "00"},
                                 {false, "03"},
                                 {false, "06"},
                                 {false, "09"},
                                 {false, "12"},
                                 {false, "15"},
                                 {false, "18"},
                                 {false, "21"}};

// Record r of the slot-s surface file holds s * 1000 + r * 10 + point at each point.
float SurfaceValue(int slot, int record, int point) {
    // For example slot 4, record 1, point 2 holds 4012, so a wrong file, record or point shows in
    // the result.
    return static_cast<float>(slot * 1000 + record * 10 + point);
}

class RunFilesTest : public ::testing::Test {
  protected:
    // The directory gets 20 trailing blanks and the label 46, as fixed-width fields hold them, so
    // every gathering here also checks that the blanks are trimmed. The expected paths below are
    // built without them.
    void SetUp() override {
        std::filesystem::create_directory(dir / "2D");
        std::filesystem::create_directory(dir / "3D");
        config.RunDirectory = dir.Path().string() + std::string(20, ' ');
        config.RunLabel = "lab_" + std::string(46, ' ');
        config.PointsX = 2;
        config.PointsY = 1;
        calendar.RunStartStamp = "2005010100";
        day.DayStamp = "20050115";
        day.PreviousDayStamp = "20050114";
    }

    std::string Directory() const { return dir.Path().string(); }

    std::string SurfaceName(int slot) const {
        // Builds the expected path by hand rather than through RunFileName, so the gathering is
        // checked against an independent spelling of the name.
        const std::string& stamp = kSlots[slot].PreviousDay ? day.PreviousDayStamp : day.DayStamp;
        return Directory() + "/2D/lab_2005010100+" + stamp + kSlots[slot].Hour + "_2D.bin";
    }

    std::string LevelName(const char* hour) const {
        return Directory() + "/3D/lab_2005010100+" + day.DayStamp + hour + "_3D.bin";
    }

    // SurfaceValue and LevelValue count the points from 1.
    void WriteSurface(int slot, int records = SurfaceVariableTotal) const {
        // One slab of two points per record; the lambda's point index counts from 0 and is shifted
        // by one before encoding.
        test::WriteRunFile(SurfaceName(slot), records, 1, 2, [slot](int r, int, int64_t p) {
            return SurfaceValue(slot, r, static_cast<int>(p) + 1);
        });
    }

    // Seven records of ten slabs of the 2 x 1 grid.
    void WriteLevel(const char* hour,
                    const std::function<float(int record, int slab, int point)>& value) const {
        // All LevelTotal slabs of each of the seven records are written, so any selected level can
        // be read.
        test::WriteRunFile(LevelName(hour), 7, LevelTotal, 2, [&value](int r, int slab, int64_t p) {
            return value(r, slab, static_cast<int>(p) + 1);
        });
    }

    void Prepare(const Selection& selection) { chosen = selection; }

    // The product is taken in 64 bits.
    int64_t Points() const { return int64_t{config.PointsX} * config.PointsY; }
    // Both gatherings fill the same files member, which StepPaths, StepCount and Reduce read
    // afterwards.
    void GatherSurface() { GatherSurfaceSteps(config, calendar, chosen, Points(), day, files); }
    void GatherLevel() { GatherLevelSteps(config, calendar, chosen, Points(), day, files); }

    // The paths of the opened files that are steps 1, 2, ... of a window.
    std::vector<std::string> StepPaths(StepWindow window) const {
        std::vector<std::string> paths;
        // Steps returns indexes into files.Opened, in step order.
        for (const int32_t file : files.Steps(window)) {
            paths.push_back(files.Opened[static_cast<std::size_t>(file)].File.Path());
        }
        return paths;
    }
    int32_t StepCount(StepWindow window) const {
        return static_cast<int32_t>(files.Steps(window).size());
    }

    // The day's values of the gathered files, reduced on two threads.
    test::CapturedDay Reduce(bool surface) {
        // The sink holds one two-point grid per surface variable and one per level variable and
        // level. Each grid is prefilled with kPoison, so a grid the reduction never writes keeps
        // 7777 and fails its comparison.
        DayReduction reduction(
            {2, chosen.SurfaceVariableCount(), chosen.LevelVariableCount(), chosen.LevelCount()});
        reduction.UseThreads(2);
        EXPECT_EQ(reduction.Threads(), 2);
        test::CapturedDay sink(
            chosen.SurfaceVariableCount() + chosen.LevelVariableCount() * chosen.LevelCount(), 2,
            kPoison);
        if (surface) {
            reduction.ComputeSurfaceDaily(chosen, {kUndef, kUndef}, {}, files, sink);
        } else {
            reduction.ComputeLevelDaily(chosen, {kUndef, kUndef}, files, sink);
        }
        // The held-back messages reach out only here, after the computation. When the gathering
        // recorded a Stop, the FatalError still comes after those messages have been written.
        reduction.ReportReads(files, out);
        return sink;
    }

    ScratchDir dir;
    RunConfig config = test::MakeRunConfig();
    CalendarState calendar;
    DayState day;
    Selection chosen;
    DayFiles files;
    std::ostringstream out;
};

struct SurfaceCase {
    const char* Name;
    std::vector<int32_t> Selected;
    std::vector<int> Present;  // slots whose files exist
    // Number of steps expected in each window, checked even when the window has no selected
    // variable.
    int32_t AccumulationSteps;
    int32_t InstantSteps;
    std::vector<int> AccumulationSources;  // slot that fills each accumulated step
    std::vector<int> InstantSources;       // slot that fills each instant step
    std::vector<int> Reported;             // slots reported as missing, in order
    const char* DayStamp = "20050115";
    const char* PreviousDayStamp = "20050114";
};

void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << c.Name << " (day " << c.DayStamp << ", positions "
        << ::testing::PrintToString(c.Selected) << ", slots present "
        << ::testing::PrintToString(c.Present) << ")";
}

class SurfaceGathering : public RunFilesTest, public ::testing::WithParamInterface<SurfaceCase> {};

// Step paths are compared only for a window with a selected variable. The messages must equal the
// missing slots' messages in slot order, stay out of the stream until Reduce, and then appear
// there unchanged.
TEST_P(SurfaceGathering, PacksTheOpenedFilesOfEachWindowInSlotOrder) {
    const SurfaceCase& c = GetParam();
    // Set before any file is written, since SurfaceName takes the stamps from day.
    day.DayStamp = c.DayStamp;
    day.PreviousDayStamp = c.PreviousDayStamp;
    for (const int slot : c.Present) {
        WriteSurface(slot);
    }
    Prepare(test::MakeSelection(c.Selected));
    GatherSurface();

    EXPECT_EQ(StepCount(StepWindow::Accumulation), c.AccumulationSteps);
    EXPECT_EQ(StepCount(StepWindow::Instant), c.InstantSteps);
    EXPECT_EQ(files.Missing, static_cast<int32_t>(c.Reported.size()));
    std::string expected;
    for (const int slot : c.Reported) {
        expected += test::FileMessage(kRunFileError, SurfaceName(slot));
    }
    // Held back until the day's records are read.
    EXPECT_EQ(files.Messages, expected);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(files.Stop);
    for (const bool accumulation : {true, false}) {
        const std::vector<int>& sources = accumulation ? c.AccumulationSources : c.InstantSources;
        if (sources.empty()) {
            continue;  // no variable of this window: its count alone matters
        }
        std::vector<std::string> want;
        for (const int slot : sources) {
            want.push_back(SurfaceName(slot));
        }
        EXPECT_EQ(StepPaths(accumulation ? StepWindow::Accumulation : StepWindow::Instant), want)
            << (accumulation ? "accumulation" : "instant");
    }
    Reduce(true);
    EXPECT_EQ(out.str(), expected);
}

// Missing06 shows a missing file moving every later step down by one. OnlyAccumulated and
// NoneAccumulated show that a window with no selected variable leaves its own slots untried, while
// the shared slots 4 to 8 still count as its steps. FirstDayOfRun shows that the first day's
// previous-day files are reported like any other missing file.
INSTANTIATE_TEST_SUITE_P(
    Days, SurfaceGathering,
    ::testing::Values(
        SurfaceCase{"AllPresent",
                    {1, 11},
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                    8,
                    8,
                    {1, 2, 3, 4, 5, 6, 7, 8},
                    {4, 5, 6, 7, 8, 9, 10, 11},
                    {}},
        // The 09 h file takes the step the 06 h file would have had, in both windows.
        SurfaceCase{"Missing06",
                    {1, 11},
                    {1, 2, 3, 4, 5, 7, 8, 9, 10, 11},
                    7,
                    7,
                    {1, 2, 3, 4, 5, 7, 8},
                    {4, 5, 7, 8, 9, 10, 11},
                    {6}},
        // The current day's 15, 18 and 21 h files do not exist: they must not be tried.
        SurfaceCase{"OnlyAccumulated",
                    {11, 38},
                    {1, 2, 3, 4, 5, 6, 7, 8},
                    8,
                    5,
                    {1, 2, 3, 4, 5, 6, 7, 8},
                    {},
                    {}},
        // The previous day's files do not exist: they must not be tried.
        SurfaceCase{"NoneAccumulated",
                    {3, 4},
                    {4, 5, 6, 7, 8, 9, 10, 11},
                    5,
                    8,
                    {},
                    {4, 5, 6, 7, 8, 9, 10, 11},
                    {}},
        SurfaceCase{"CurrentDayMissing",
                    {1, 11},
                    {1, 2, 3},
                    3,
                    0,
                    {1, 2, 3},
                    {},
                    {4, 5, 6, 7, 8, 9, 10, 11}},
        SurfaceCase{"AllMissing", {1, 11}, {}, 0, 0, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // The run's first day: the previous-day files fall before the run.
        SurfaceCase{"FirstDayOfRun",
                    {11},
                    {4, 5, 6, 7, 8},
                    5,
                    5,
                    {4, 5, 6, 7, 8},
                    {},
                    {1, 2, 3},
                    "20050101",
                    "20041231"}),
    [](const auto& info) { return std::string(info.param.Name); });

// With no file written, all eleven slots are missing. The notice follows the eleven file messages,
// so only the end of the output is compared, and both selected variables must be kUndef at both
// points.
TEST_F(RunFilesTest, AllMissingDayIsUndefinedAndNoticed) {
    Prepare(test::MakeSelection({1, 11}));
    GatherSurface();
    const test::CapturedDay values = Reduce(true);
    ReportMissingSurfaceFiles(files, day, '!', out);

    const std::string text = out.str();
    const std::string notice =
        "\n   MSG # O CALCULO DAS VARIAVEIS DE SUPERFICIE DO DIA 20050115 FOI FEITO COM 011 "
        "HORARIOS A MENOS!\n\n";
    // Keeps substr in range if the notice were never printed.
    ASSERT_GE(text.size(), notice.size());
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);
    for (int v = 0; v < 2; ++v) {
        EXPECT_EQ(Bits(values.Grid(v)), Bits({kUndef, kUndef}));
    }
}

// The current day's files are missing: PSLM has no step, PREC has the three
// previous-day steps.
TEST_F(RunFilesTest, VariableWithoutStepsOfItsWindowIsUndefined) {
    for (int slot = 1; slot <= 3; ++slot) {
        WriteSurface(slot);
    }
    Prepare(test::MakeSelection({1, 11}));
    GatherSurface();
    const test::CapturedDay values = Reduce(true);
    EXPECT_EQ(Bits(values.Grid(0)), Bits({kUndef, kUndef}));
    // (1111 + 2111 + 3111) * 1000 and (1112 + 2112 + 3112) * 1000.
    EXPECT_EQ(Bits(values.Grid(1)), Bits({6333000.0f, 6336000.0f}));
}

// Each variable's own record of each of its window's files: PSLM (record 1)
// over the instant files 00 to 21 h, PREC (record 11) over 15 h of the day
// before to 12 h.
TEST_F(RunFilesTest, EachVariableReducesItsOwnRecordOfItsOwnWindow) {
    for (int slot = 1; slot <= 11; ++slot) {
        WriteSurface(slot);
    }
    Prepare(test::MakeSelection({1, 11}));
    GatherSurface();
    // Grid 0 is PSLM and grid 1 PREC, following the order of the selected positions.
    const test::CapturedDay values = Reduce(true);
    // (4..11) * 1000 + 10 + point: 60000 + 80 + 8 point, over 8.
    EXPECT_EQ(Bits(values.Grid(0)), Bits({7511.0f, 7512.0f}));
    // (1..8) * 1000 + 110 + point: 36000 + 880 + 8 point, times 1000.
    EXPECT_EQ(Bits(values.Grid(1)), Bits({36888000.0f, 36896000.0f}));
}

// An open that fails on a directory counts as a missing file, not as a Stop. Only the instant
// window is selected, so slots 1 to 3 are not tried and Missing is 1.
TEST_F(RunFilesTest, DirectoryInPlaceOfARunFileIsReportedAsMissing) {
    for (int slot = 5; slot <= 11; ++slot) {
        WriteSurface(slot);
    }
    std::filesystem::create_directory(SurfaceName(4));
    Prepare(test::MakeSelection({1}));
    GatherSurface();
    EXPECT_EQ(files.Missing, 1);
    EXPECT_EQ(StepCount(StepWindow::Instant), 7);
    EXPECT_EQ(files.Messages, test::FileMessage(kRunFileError, SurfaceName(4)));
    EXPECT_EQ(StepPaths(StepWindow::Instant).front(), SurfaceName(5));
}

// 37 whole records and a partial one: record 38 (AGPL) lies beyond the end.
// The gathering stops at that file, as its read would, after the missing
// files before it; the reduction then stops the run with it.
TEST_F(RunFilesTest, TruncatedRunFileStopsTheGathering) {
    WriteSurface(2);
    // 75 floats: 37 records of two points and one value more.
    std::vector<float> values(37 * 2 + 1, 1.0f);
    WriteFloats(SurfaceName(3), values);
    WriteSurface(4);
    // PSLM and AGPL together need both windows, so slot 1 is tried and found missing before slot 2
    // and the short slot 3 are opened.
    Prepare(test::MakeSelection({1, 38}));
    GatherSurface();
    ASSERT_TRUE(files.Stop);
    EXPECT_EQ(files.Stop->At, (ReadPosition{1, 1}));
    EXPECT_EQ(files.Opened.size(), 2u);  // the 00 h file is never opened
    EXPECT_EQ(files.Stop->Error.Operation(), "read of record 38 from");
    EXPECT_EQ(files.Stop->Error.File(), SurfaceName(3));
    try {
        Reduce(true);
        FAIL() << "no FatalError";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.File(), SurfaceName(3));
        EXPECT_EQ(error.Reason(), "the file ends before the end of the record");
    }
    // The held-back message of slot 1 still reaches out, so the reduction prints what was gathered
    // before the stop ends it.
    EXPECT_EQ(out.str(), test::FileMessage(kRunFileError, SurfaceName(1)));
}

// Descriptors run out at the 00 h file: that is no missing file but a stop
// at its place, after the 15 h error and the reads of the two files opened
// before it.
TEST_F(RunFilesTest, AnOpenForWhichDescriptorsRunOutStopsTheGathering) {
    if (test::UnderAddressSanitizer()) {
        // UBSan tests memory through a pipe, for which no descriptor is left.
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    // Slot 1 is left missing so that its message comes before the stop; slots 2 and 3 are opened
    // and slot 4 meets EMFILE.
    for (int slot = 2; slot <= 11; ++slot) {
        WriteSurface(slot);
    }
    Prepare(test::MakeSelection({1, 11}));
    {
        // The scope ends the descriptor shortage before Reduce runs, so only the gathering meets
        // it.
        const test::DescriptorsExhausted exhausted(2);
        GatherSurface();
    }

    ASSERT_TRUE(files.Stop);
    EXPECT_EQ(files.Stop->At, (ReadPosition{2, 0}));
    EXPECT_EQ(files.Stop->Error.what(),
              "open of '" + SurfaceName(4) + "': " + std::strerror(EMFILE));
    // The EMFILE open is not counted as missing: Missing stays at the one absent slot-1 file.
    EXPECT_EQ(files.Missing, 1);
    EXPECT_EQ(files.Opened.size(), 2u);
    try {
        Reduce(true);
        FAIL() << "no FatalError";
    } catch (const FatalError& error) {
        EXPECT_EQ(error.File(), SurfaceName(4));
    }
    EXPECT_EQ(out.str(), test::FileMessage(kRunFileError, SurfaceName(1)));
}

// Blanks around the directory field are not part of the path; the message
// shows the field as composed, and a name over 200 characters whole.
TEST_F(RunFilesTest, FieldBlanksAreDroppedAndLongNamesAreNotCut) {
    // A directory name of 220 characters under the scratch directory pushes the composed file name
    // past 200 characters.
    const std::filesystem::path deep = dir / std::string(220, 'r');
    std::filesystem::create_directories(deep / "2D");
    config.RunDirectory = " " + deep.string() + "   ";
    for (int slot = 5; slot <= 11; ++slot) {
        // Only slots 5 to 11 exist, so the one reported name is the 00 h file's.
        WriteFloats(deep.string() + "/2D/lab_2005010100+20050115" + kSlots[slot].Hour + "_2D.bin",
                    std::vector<float>(2, 1.0f));
    }
    Prepare(test::MakeSelection({1}));
    GatherSurface();
    EXPECT_EQ(StepCount(StepWindow::Instant), 7);
    EXPECT_EQ(files.Messages, "\n   " + std::string(kRunFileError) + "\n    " + deep.string() +
                                  "/2D/lab_2005010100+2005011500_2D.bin\n");
}

// The count is zero-padded to three digits and the ending character is printed as given; with no
// missing file nothing at all is printed.
TEST(ReportMissingSurfaceFiles, PrintsTheCountInThreeDigits) {
    struct Case {
        int32_t Missing;
        char Ending;
        const char* Expected;
    };
    const Case cases[] = {
        {0, '!', ""},
        {1, '!',
         "\n   MSG # O CALCULO DAS VARIAVEIS DE SUPERFICIE DO DIA 20050115 FOI FEITO COM 001 "
         "HORARIOS A MENOS!\n\n"},
        {11, ':',
         "\n   MSG # O CALCULO DAS VARIAVEIS DE SUPERFICIE DO DIA 20050115 FOI FEITO COM 011 "
         "HORARIOS A MENOS:\n\n"},
    };
    for (const Case& c : cases) {
        DayState day;
        day.DayStamp = "20050115";
        DayFiles files;
        files.Missing = c.Missing;
        std::ostringstream out;
        ReportMissingSurfaceFiles(files, day, c.Ending, out);
        EXPECT_EQ(out.str(), c.Expected);
    }
}

// ---------------------------------------------------------------------------
// Level gathering

// Record r, slab l of the file of time t (1-4) holds t * 1000 + r * 100 + l * 10 + point.
float LevelValue(int time, int record, int slab, int point) {
    return static_cast<float>(time * 1000 + record * 100 + slab * 10 + point);
}

struct LevelCase {
    const char* Name;
    std::vector<int32_t> Variables;
    std::vector<int32_t> Levels;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.Name << " (positions " << ::testing::PrintToString(c.Variables) << ", levels "
        << ::testing::PrintToString(c.Levels) << ")";
}

class LevelGathering : public RunFilesTest, public ::testing::WithParamInterface<LevelCase> {};

// The 00, 06, 12 and 18 h files are written as times 1 to 4, so each mean over the four is 2500
// plus the record, slab and point terms. Grid n * levels + k holds variable n at level k.
TEST_P(LevelGathering, KeepsTheSelectedSlabsInLevelOrder) {
    const LevelCase& c = GetParam();
    const char* hours[] = {"00", "06", "12", "18"};
    for (int t = 1; t <= 4; ++t) {
        WriteLevel(hours[t - 1], [t](int r, int l, int p) { return LevelValue(t, r, l, p); });
    }
    Prepare(test::MakeSelection({}, c.Variables, c.Levels));
    GatherLevel();
    EXPECT_EQ(StepCount(StepWindow::Instant), 4);
    EXPECT_EQ(files.Missing, 0);
    EXPECT_EQ(files.Messages, "");
    const test::CapturedDay values = Reduce(false);
    EXPECT_EQ(out.str(), "");
    for (std::size_t n = 0; n < c.Variables.size(); ++n) {
        // Level records follow the surface positions, so position 39 reads record 1.
        const int record = c.Variables[n] - SurfaceVariableTotal;
        for (std::size_t k = 0; k < c.Levels.size(); ++k) {
            // The mean of the four times: 2500 + record * 100 + slab * 10 + point.
            std::vector<float> want;
            for (int p = 1; p <= 2; ++p) {
                float mean = static_cast<float>(2500 + record * 100 + c.Levels[k] * 10 + p);
                // Position 42 is reported less KelvinOffset, the way
                // Missing06LevelFileDividesByThree shows for TEMP.
                if (c.Variables[n] == 42) {
                    mean = mean - KelvinOffset;
                }
                want.push_back(mean);
            }
            EXPECT_EQ(Bits(values.Grid(static_cast<int64_t>(n * c.Levels.size() + k))), Bits(want))
                << "variable " << c.Variables[n] << " level " << c.Levels[k];
        }
    }
}

// AllLevels covers every slab index from 1 to 10, together with the Kelvin shift on position 42.
INSTANTIATE_TEST_SUITE_P(
    Selections, LevelGathering,
    ::testing::Values(LevelCase{"Levels850And500", {39, 44}, {3, 6}},
                      LevelCase{"AllLevels", {42, 45}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ZGEO 100, 200, 600 and TEMP 280, 282, 290 at 00, 12 and 18 h.
TEST_F(RunFilesTest, Missing06LevelFileDividesByThree) {
    const float zgeo[] = {100.0f, 0.0f, 200.0f, 600.0f};
    const float temp[] = {280.0f, 0.0f, 282.0f, 290.0f};
    const char* hours[] = {"00", "06", "12", "18"};
    for (const int t : {0, 2, 3}) {
        // Every other record holds 1.0e6, so reading any record but 1 or 4 would show in the
        // result; the 06 h file is never written.
        WriteLevel(hours[t], [&, t](int r, int, int) {
            return r == 1 ? zgeo[t] : r == 4 ? temp[t] : 1.0e6f;
        });
    }
    Prepare(test::MakeSelection({}, {39, 42}, {2}));
    GatherLevel();
    // The divisor is the number of files found, three, not four.
    EXPECT_EQ(StepCount(StepWindow::Instant), 3);
    EXPECT_EQ(files.Missing, 1);
    EXPECT_EQ(StepPaths(StepWindow::Instant),
              (std::vector<std::string>{LevelName("00"), LevelName("12"), LevelName("18")}));

    const test::CapturedDay values = Reduce(false);
    // The 06 h message, held in files.Messages, has already reached out inside Reduce, before this
    // notice.
    ReportMissingLevelFiles(files, day, out);
    EXPECT_EQ(out.str(), test::FileMessage(kRunFileError, LevelName("06")) +
                             "\n   MSG # O CALCULO DAS VARIAVEIS DE NIVEL DO DIA 20050115 FOI "
                             "FEITO COM 001 HORARIOS A MENOS!\n\n");
    EXPECT_EQ(Bits(values.Grid(0)), Bits({300.0f, 300.0f}));
    // 852 / 3 = 284, minus 273.16f.
    EXPECT_EQ(Bits(values.Grid(1)), Bits({10.839996337890625f, 10.839996337890625f}));
}

// With no level file, each of the four hours is reported. Both grids, levels 1 and 5 of position
// 42, must be kUndef, with no KelvinOffset taken from them.
TEST_F(RunFilesTest, AllLevelFilesMissingIsUndefinedAndNoticed) {
    Prepare(test::MakeSelection({}, {42}, {1, 5}));
    GatherLevel();
    const test::CapturedDay values = Reduce(false);
    ReportMissingLevelFiles(files, day, out);
    EXPECT_EQ(StepCount(StepWindow::Instant), 0);
    std::string expected;
    for (const char* hour : {"00", "06", "12", "18"}) {
        expected += test::FileMessage(kRunFileError, LevelName(hour));
    }
    EXPECT_EQ(out.str(), expected +
                             "\n   MSG # O CALCULO DAS VARIAVEIS DE NIVEL DO DIA 20050115 FOI "
                             "FEITO COM 004 HORARIOS A MENOS!\n\n");
    EXPECT_EQ(Bits(values.Grid(0)), Bits({kUndef, kUndef}));
    EXPECT_EQ(Bits(values.Grid(1)), Bits({kUndef, kUndef}));
}

}  // namespace
}  // namespace crop
