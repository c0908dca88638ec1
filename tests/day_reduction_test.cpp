/*
 * Checks that DayReduction, which reduces a day of run files block by block on a pool of threads,
 * gives the same grids bit for bit as ComputeDaily applied to whole grids on one thread, for every
 * thread count tried. The fixture writes a day of 2D and 3D run files whose values mix undefined,
 * NaN and negative entries. Run gathers the surface steps, reduces them and reports the reads,
 * then does the same for the levels into one CapturedDay. Further cases check that a read failure
 * stops at the first failing file in read order whatever the schedule, and that the soil mask
 * overwrites finished daily values.
 */
#include "shared/day_reduction.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/mask.hpp"
#include "shared/messages.hpp"
#include "shared/run_files.hpp"
#include "shared/statistics.hpp"
#include "shared/worker_pool.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Bits;
using test::ScratchDir;

// The undefined value given to every reduction as both members of its pair, and also written into
// the files by Value, so that it is met as input.
constexpr float kUndef = -9999.0f;
// The sink's fill value: a grid the reduction never writes keeps it and so fails the bitwise
// comparisons.
constexpr float kUnset = 7777.0f;

// A day of 2 January 2005, its grids cut into blocks of about 1000 points,
// the last one shorter.
constexpr int Nx = 131;
constexpr int Ny = 71;
// 131 x 71 = 9301 points, which BlockPoints cuts into nine blocks of 1000 and a tail of 301, so
// the short last block is always run.
constexpr int64_t Points = int64_t{Nx} * Ny;
constexpr int64_t BlockPoints = 1000;

class DayReductionTest : public ::testing::Test {
  protected:
    // Makes the 2D and 3D sub-directories and sets the label, run start and day stamps so that the
    // names built by SurfaceName and LevelName are the ones the gathering looks for.
    void SetUp() override {
        std::filesystem::create_directory(dir / "2D");
        std::filesystem::create_directory(dir / "3D");
        config.RunDirectory = dir.Path().string();
        config.RunLabel = "lab_";
        config.PointsX = Nx;
        config.PointsY = Ny;
        calendar.RunStartStamp = "2005010100";
        day.DayStamp = "20050102";
        day.PreviousDayStamp = "20050101";
    }

    std::string SurfaceName(const std::string& time) const {
        return dir.Path().string() + "/2D/lab_2005010100+" + time + "_2D.bin";
    }
    std::string LevelName(const std::string& time) const {
        return dir.Path().string() + "/3D/lab_2005010100+" + time + "_3D.bin";
    }

    // Values that differ by file, record and point, with undefined, NaN and
    // negative ones among them.
    static float Value(uint32_t file, uint32_t record, uint32_t point) {
        // Unsigned products wrap modulo 2^32, so file, record and point all move the mix; the
        // remainder by 23 gives undefined, NaN or a negative value for about one value in 23 each,
        // and otherwise a value from 250 to about 350.3 (250 + 99999 / 997).
        const uint32_t mix = (file * 2654435761u) ^ (record * 40503u) ^ (point * 2246822519u);
        switch (mix % 23) {
            case 0:
                return kUndef;
            case 1:
                return std::numeric_limits<float>::quiet_NaN();
            case 2:
                return -static_cast<float>(mix % 1000) / 7.0f;
            default:
                return 250.0f + static_cast<float>(mix % 100000) / 997.0f;
        }
    }

    // Grid g of the file (from 0, the records' grids one after another)
    // holds Value(file, g, point).
    static void WriteFile(const std::string& path, uint32_t file, int records, int slabs) {
        // Grids are counted slab by slab within records: with 10 slabs, record 2, slab 3 is grid
        // 12, so every level of every record holds its own values.
        test::WriteRunFile(path, records, slabs, Points, [&](int r, int s, int64_t p) {
            return Value(file, static_cast<uint32_t>((r - 1) * slabs + s - 1),
                         static_cast<uint32_t>(p));
        });
    }

    // Eleven surface files every 3 hours from 15 h of 1 January to 21 h of 2 January, numbered 1
    // to 11, then four 6-hourly level files numbered 12 to 15, so no two files hold the same
    // values.
    void WriteDay() {
        uint32_t file = 1;
        for (const char* time :
             {"2005010115", "2005010118", "2005010121", "2005010200", "2005010203", "2005010206",
              "2005010209", "2005010212", "2005010215", "2005010218", "2005010221"}) {
            WriteFile(SurfaceName(time), file++, SurfaceVariableTotal, 1);
        }
        for (const char* time : {"2005010200", "2005010206", "2005010212", "2005010218"}) {
            WriteFile(LevelName(time), file++, 7, LevelTotal);
        }
    }

    static int64_t Grids(const Selection& s) {
        // The output grid count: the surface variables, then one grid per level variable and
        // level, which is also the order the expected grids are built in.
        return s.SurfaceVariableCount() + int64_t{s.LevelVariableCount()} * s.LevelCount();
    }

    // Gathers and reduces the day, surface then level, on `threads` threads.
    test::CapturedDay Run(const Selection& selection, int threads,
                          std::span<const float> mask = {}) {
        // Sized from the selection, so the reduction's grid count matches the sink's.
        DayReduction reduction({Points, selection.SurfaceVariableCount(),
                                selection.LevelVariableCount(), selection.LevelCount()},
                               BlockPoints);
        reduction.UseThreads(threads);
        // The thread count must be taken as given, or the counts the tests loop over would not be
        // the ones run.
        EXPECT_EQ(reduction.Threads(), threads);
        test::CapturedDay sink(Grids(selection), Points, kUnset);
        DayFiles files;
        // One DayFiles serves both halves: it is gathered for the surface, reduced and reported,
        // then gathered again for the levels, and both reports go to the fixture's out.
        GatherSurfaceSteps(config, calendar, selection, Points, day, files);
        reduction.ComputeSurfaceDaily(selection, {kUndef, kUndef}, mask, files, sink);
        reduction.ReportReads(files, out);
        GatherLevelSteps(config, calendar, selection, Points, day, files);
        reduction.ComputeLevelDaily(selection, {kUndef, kUndef}, files, sink);
        reduction.ReportReads(files, out);
        return sink;
    }

    ScratchDir dir;
    RunConfig config = test::MakeRunConfig();
    CalendarState calendar;
    DayState day;
    // Collects every ReportReads message across a Run; a day with all its files present must leave
    // it empty.
    std::ostringstream out;
};

// The values one thread gets by reducing whole grids read whole, variable by
// variable.
std::vector<float> WholeGrid(const std::vector<std::string>& paths, int32_t record,
                             int64_t recordValues, int64_t first, int32_t position) {
    // Reference result: each path's record is read whole, the Points values from `first` on are
    // cut out (a level's slab within the record), and ComputeDaily reduces those steps in a single
    // call on one thread.
    const int64_t points = Points;
    std::vector<std::vector<float>> grids;
    for (const std::string& path : paths) {
        std::vector<float> values(static_cast<std::size_t>(recordValues));
        InputFile::OpenExisting(path)->ReadRecord(record, values);
        grids.emplace_back(values.begin() + first, values.begin() + first + points);
    }
    DaySteps steps;
    // One step per path, in the order of `paths`, which the callers give in time order.
    steps.Count = static_cast<int>(grids.size());
    for (std::size_t k = 0; k < grids.size(); ++k) {
        steps.Step[k] = grids[k].data();
    }
    std::vector<float> daily(static_cast<std::size_t>(points));
    ComputeDaily(Variable(position), steps, {kUndef, kUndef}, daily);
    return daily;
}

TEST_F(DayReductionTest, EveryThreadCountGivesTheValuesOfWholeGrids) {
    WriteDay();
    const Selection all = test::SelectEverything();
    std::vector<std::string> accumulation;
    std::vector<std::string> instant;
    // Accumulated variables take the eight files from 15 h of the previous day to 12 h of the day,
    // instantaneous ones the eight from 00 h to 21 h; the five from 00 h to 12 h belong to both
    // lists.
    for (const char* time : {"2005010115", "2005010118", "2005010121"}) {
        accumulation.push_back(SurfaceName(time));
    }
    for (const char* time :
         {"2005010200", "2005010203", "2005010206", "2005010209", "2005010212"}) {
        accumulation.push_back(SurfaceName(time));
        instant.push_back(SurfaceName(time));
    }
    for (const char* time : {"2005010215", "2005010218", "2005010221"}) {
        instant.push_back(SurfaceName(time));
    }
    std::vector<std::string> level;
    for (const char* time : {"2005010200", "2005010206", "2005010212", "2005010218"}) {
        level.push_back(LevelName(time));
    }
    std::vector<std::vector<float>> expected;
    // A surface record is numbered by its position and holds Points values; a level record holds
    // LevelTotal slabs, slab s starting at (s - 1) * Points, e.g. slab 3 at 18602.
    for (const int32_t position : all.SurfaceIndexList) {
        expected.push_back(WholeGrid(IsAccumulated(position) ? accumulation : instant, position,
                                     Points, 0, position));
    }
    for (const int32_t position : all.LevelVariableIndexList) {
        for (const int32_t slab : all.LevelIndexList) {
            expected.push_back(WholeGrid(level, RecordNumber(position), Points * LevelTotal,
                                         (slab - 1) * Points, position));
        }
    }
    // One thread, fewer threads than the ten blocks, and eight; the comparison goes through Bits
    // because NaN values never compare equal as floats.
    for (const int threads : {1, 2, 3, 8}) {
        const test::CapturedDay values = Run(all, threads);
        for (int64_t grid = 0; grid < Grids(all); ++grid) {
            ASSERT_EQ(Bits(values.Grid(grid)), Bits(expected[static_cast<std::size_t>(grid)]))
                << "grid " << grid << " on " << threads << " threads";
        }
    }
    // No file is missing, so neither ReportReads call prints anything.
    EXPECT_EQ(out.str(), "");
}

// Two files fail while they are read, after their sizes passed: the run stops
// with the one that a single thread reading file after file meets first, and
// only the messages of the files before it are printed.
TEST_F(DayReductionTest, FirstFailureInReadOrderStopsTheRunWhateverTheSchedule) {
    const Selection selection = test::MakeSelection({1, 3, 11});
    // Records 1 to 11 hold every selected variable.
    constexpr int Records = 11;
    const char* times[] = {"2005010115", "2005010118", "2005010121", "2005010203", "2005010209",
                           "2005010212", "2005010215", "2005010218", "2005010221"};
    for (uint32_t file = 0; file < std::size(times); ++file) {
        WriteFile(SurfaceName(times[file]), file + 1, Records, 1);  // 00 h and 06 h missing
    }
    // The bytes are kept so that each attempt restores the two files the previous attempt
    // truncated.
    std::vector<std::string> bytes;
    for (const char* time : times) {
        bytes.push_back(test::ReadBytes(SurfaceName(time)));
    }
    // Twenty attempts on 4 threads give the scheduler room to vary; every attempt must end the
    // same way.
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (std::size_t file = 0; file < std::size(times); ++file) {
            test::WriteBytes(SurfaceName(times[file]), bytes[file]);
        }
        DayReduction reduction({Points, 3, 0, 1}, BlockPoints);
        reduction.UseThreads(4);
        test::CapturedDay sink(3, Points, kUnset);
        DayFiles files;
        // Gathered before the truncation, so both files pass the gathering's size checks and the
        // failures only appear while blocks are read.
        GatherSurfaceSteps(config, calendar, selection, Points, day, files);
        ASSERT_FALSE(files.Stop);
        // The 03 h file keeps records 1 and 2 only; the 09 h file nothing.
        std::filesystem::resize_file(SurfaceName("2005010203"), Points * 2 * 4);
        std::filesystem::resize_file(SurfaceName("2005010209"), 0);
        std::ostringstream printed;
        // Both calls sit inside the try: the expected output holds the missing 00 h file's message
        // but none for the 06 h file, which follows the failing 03 h file in read order.
        try {
            reduction.ComputeSurfaceDaily(selection, {kUndef, kUndef}, {}, files, sink);
            reduction.ReportReads(files, printed);
            FAIL() << "no FatalError";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.Operation(), "read of record 3 from");
            EXPECT_EQ(error.File(), SurfaceName("2005010203"));
            EXPECT_EQ(error.Reason(), "the file ends before the end of the record");
        }
        EXPECT_EQ(printed.str(),
                  test::FileMessage("ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:",
                                    SurfaceName("2005010200")))
            << "attempt " << attempt;
    }
}

// The mask acts after the statistic, on the soil variables only, and only when
// a mask was read.
TEST_F(DayReductionTest, SoilMaskActsAfterTheStatistic) {
    WriteDay();
    // Positions 1 to SurfaceVariableTotal, so that soil and non-soil variables are both compared.
    std::vector<int32_t> positions(SurfaceVariableTotal);
    std::iota(positions.begin(), positions.end(), 1);
    const Selection surface = test::MakeSelection(positions);
    // Every third point is excluded, and 1000 is not a multiple of 3, so excluded points fall at a
    // different offset in each block: the first in the second block is 1002, at its offset 2.
    std::vector<float> mask(static_cast<std::size_t>(Points), 0.0f);
    for (std::size_t p = 0; p < mask.size(); p += 3) {
        mask[p] = MaskExcludedValue;
    }
    // Both runs read the same files: the masked result must equal the plain one with the soil
    // positions' excluded points set to kUndef, so the mask replaces finished values rather than
    // steps.
    const test::CapturedDay plain = Run(surface, 3);
    const test::CapturedDay masked = Run(surface, 3, mask);
    const std::set<int> soil{17, 19, 20, 21, 22, 23, 24, 25};
    for (int position = 1; position <= SurfaceVariableTotal; ++position) {
        std::vector<float> expected = plain.Grid(position - 1);
        if (soil.count(position) != 0) {
            for (std::size_t p = 0; p < mask.size(); p += 3) {
                expected[p] = kUndef;
            }
        }
        EXPECT_EQ(Bits(masked.Grid(position - 1)), Bits(expected)) << "position " << position;
    }
}

}  // namespace
}  // namespace crop
