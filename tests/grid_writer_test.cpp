/*
 * Tests the writing of cropped output grids: how an output name is built from the run settings,
 * how CropBlocks cuts a window out of every block, and how WriteOutputGrid stores the result as
 * one little-endian float record or reports a grid it cannot create. Every test builds a RunConfig
 * with GridConfig over a fresh scratch directory and writes to a string stream, so that any
 * message is compared exactly. WriteSelectedGrids is checked last, with one grid per selected
 * variable and none when SplitByVariable is off.
 */
#include "shared/grid_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "support/test_support.hpp"

namespace crop {
namespace {

namespace fs = std::filesystem;
using test::Bits;
using test::ReadBytes;
using test::ReadFloats;
using test::ScratchDir;
using test::WriteBytes;

// The message printed before the name of a grid that cannot be created; the long-name test below
// spells out the whole layout around it.
constexpr std::string_view CreateError =
    "ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES DO "
    "DIRETORIO:";

// The stdout of one grid that cannot be created.
std::string CreateErrorOutput(const std::string& name) {
    return test::FileMessage(CreateError, name);
}

// Must match PointsX times PointsY set in GridConfig, since CropBlocks is told the block size
// separately from the config.
constexpr int64_t GridPoints = 5 * 4;  // the grid of GridConfig

// A 5 x 4 grid whose value at (x, y) of block b (from 0) is 100 b + 10 y + x:
// every copied value tells where it came from.
std::vector<float> NumberedGrids(int blocks) {
    std::vector<float> values;
    for (int b = 0; b < blocks; ++b) {
        for (int y = 1; y <= 4; ++y) {
            for (int x = 1; x <= 5; ++x) {
                // Block 1, row 2, column 3 gives 100 + 20 + 3 = 123, so the digits read back as
                // block, y and x.
                values.push_back(static_cast<float>(100 * b + 10 * y + x));
            }
        }
    }
    return values;
}

RunConfig GridConfig(const fs::path& outputDirectory, CropWindow crop) {
    RunConfig config = test::MakeRunConfig();
    config.PointsX = 5;
    config.PointsY = 4;
    // Trailing blanks on the directory and the label check that OutputName trims them; the written
    // names below carry none.
    config.OutputDirectory = outputDirectory.string() + "   ";
    config.OutputLabel = "ensaio   ";
    config.Crop = crop;
    return config;
}

TEST(OutputName, TrimsTheDirectoryAndTheLabelAndKeepsTheTail) {
    struct Case {
        std::string Directory, Label, Code, Tail, Expected;
    };
    // A blank directory trims to nothing, so the name starts at "/TEMP"; a blank label leaves the
    // name starting with "_PREC".
    const Case cases[] = {
        {"/dados/saida      ", "ensaio     ", "PREC", "_20100315.bin",
         "/dados/saida/PREC/ensaio_PREC_20100315.bin"},
        {"   ", "exp", "TEMP", "_template.ctl", "/TEMP/exp_TEMP_template.ctl"},
        {"out", "     ", "PREC", "_201003.bin", "out/PREC/_PREC_201003.bin"},
    };
    for (const Case& c : cases) {
        RunConfig config = test::MakeRunConfig();
        config.OutputDirectory = c.Directory;
        config.OutputLabel = c.Label;
        EXPECT_EQ(OutputName(config, c.Code, c.Tail), c.Expected) << c.Directory << c.Label;
    }
}

// With the window covering the whole grid, the span returned points at the input's own storage, so
// no copy into record is expected.
TEST(CropBlocks, WholeGridIsTheInputItself) {
    const std::vector<float> grids = NumberedGrids(2);
    const RunConfig config = GridConfig("out", {1, 5, 1, 4});
    std::vector<float> record;
    const auto whole = CropBlocks(config, GridPoints, grids, 2, record);
    EXPECT_EQ(whole.data(), grids.data());
    EXPECT_EQ(whole.size(), grids.size());
}

// The window that CropBlocks cuts out of every block, X fastest, then Y, then
// the blocks in order, written as one record.
TEST(WriteOutputGrid, WritesTheCropWindowAsOneLittleEndianRecord) {
    struct Case {
        const char* What;
        CropWindow Crop;
        int Blocks;
        std::vector<float> Expected;
    };
    // Bounds are 1-based and inclusive, given as x from, x to, y from, y to: {2, 4, 2, 3} keeps x
    // 2 to 4 on rows 2 and 3, that is 3 x 2 = 6 values, 22 to 34.
    const Case cases[] = {
        {"surface window off the corner", {2, 4, 2, 3}, 1, {22, 23, 24, 32, 33, 34}},
        {"three levels in order",
         {2, 4, 2, 3},
         3,
         {22, 23, 24, 32, 33, 34, 122, 123, 124, 132, 133, 134, 222, 223, 224, 232, 233, 234}},
        {"one point, three levels", {3, 3, 2, 2}, 3, {23, 123, 223}},
        {"whole grid", {1, 5, 1, 4}, 1, {11, 12, 13, 14, 15, 21, 22, 23, 24, 25,
                                         31, 32, 33, 34, 35, 41, 42, 43, 44, 45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchDir dir;
        // WriteOutputGrid does not make the variable's sub-directory (see the missing
        // sub-directory case), so it is made here.
        fs::create_directory(dir / "PREC");
        const RunConfig config = GridConfig(dir.Path(), c.Crop);
        const std::vector<float> grids = NumberedGrids(c.Blocks);
        std::vector<float> record;
        std::ostringstream out;

        WriteOutputGrid(config, "PREC", "20100315",
                        CropBlocks(config, GridPoints, grids, c.Blocks, record), out);

        EXPECT_EQ(out.str(), "");
        const fs::path written = dir / "PREC/ensaio_PREC_20100315.bin";
        // Four bytes per float, with no record markers around the data.
        EXPECT_EQ(fs::file_size(written), 4 * c.Expected.size());
        EXPECT_EQ(Bits(ReadFloats(written)), Bits(c.Expected));
    }
}

TEST(WriteOutputGrid, ReportsAGridThatCannotBeCreatedAndLeavesWhatIsThere) {
    struct Case {
        const char* What;
        std::string Label;
        std::string Name;  // relative to the scratch directory
    };
    // Each case must fail to create its file: one already exists, one directory is absent, one
    // path goes through a regular file, and one name holds a NUL byte.
    const Case cases[] = {
        {"existing grid", "ensaio", "PREC/ensaio_PREC_20100315.bin"},
        {"missing sub-directory", "ensaio", "TEMP/ensaio_TEMP_20100315.bin"},
        {"sub-directory is a file", "ensaio", "UVEL/ensaio_UVEL_20100315.bin"},
        {"NUL byte in the name", std::string("ens\0aio", 7),
         std::string("PREC/ens\0aio_PREC_20100315.bin", 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchDir dir;
        fs::create_directory(dir / "PREC");
        WriteBytes(dir / "PREC/ensaio_PREC_20100315.bin", "old bytes");
        WriteBytes(dir / "UVEL", "a file");
        RunConfig config = GridConfig(dir.Path(), {1, 1, 1, 1});
        config.OutputLabel = c.Label;
        // The variable code is the first four characters of the relative name, for example PREC.
        const std::string code = c.Name.substr(0, 4);
        const std::vector<float> record{1.0f};
        std::ostringstream out;

        WriteOutputGrid(config, code, "20100315", record, out);

        EXPECT_EQ(out.str(), CreateErrorOutput(dir.Path().string() + "/" + c.Name));
        // A failed create must leave the existing grid and the blocking file untouched and create
        // no directory or extra entry.
        EXPECT_EQ(ReadBytes(dir / "PREC/ensaio_PREC_20100315.bin"), "old bytes");
        EXPECT_EQ(ReadBytes(dir / "UVEL"), "a file");
        EXPECT_FALSE(fs::exists(dir / "TEMP"));
        EXPECT_EQ(test::EntryNames(dir / "PREC"),
                  std::vector<std::string>{"ensaio_PREC_20100315.bin"});
    }
}

TEST(WriteOutputGrid, NameLongerThanTwoHundredIsCreatedAndShownWhole) {
    ScratchDir dir;
    // Two long directory levels push the full name past 200 characters.
    const fs::path deep = dir / std::string(120, 'd') / std::string(60, 'e');
    fs::create_directories(deep / "PREC");
    RunConfig config = GridConfig(deep, {1, 1, 1, 1});
    config.OutputLabel = std::string(40, 'L');
    const std::string name = deep.string() + "/PREC/" + std::string(40, 'L') + "_PREC_20100315.bin";
    ASSERT_GT(name.size(), 200u);
    const std::vector<float> record{2.5f};

    std::ostringstream first;
    WriteOutputGrid(config, "PREC", "20100315", record, first);
    EXPECT_EQ(first.str(), "");
    EXPECT_EQ(Bits(ReadFloats(name)), Bits({2.5f}));

    std::ostringstream second;
    // The second write to the same name must fail because the file now exists, print the full
    // name, and leave the first value 2.5 in place.
    WriteOutputGrid(config, "PREC", "20100315", std::vector<float>{9.0f}, second);
    EXPECT_EQ(second.str(), "\n   " + std::string(CreateError) + "\n   " + name + "\n");
    EXPECT_EQ(Bits(ReadFloats(name)), Bits({2.5f}));
}

// TP2M and PREC, then TEMP on three levels: each variable's grid is the crop
// of its own values, named with its own code; a run that writes no outputs
// writes none and prints nothing.
TEST(WriteSelectedGrids, OneGridPerVariableSurfaceFirstAndNoneWithoutOutputs) {
    const std::vector<float> surfaceGrids = NumberedGrids(2);  // block v - 1 is variable v's
    const std::vector<float> levelGrids = NumberedGrids(3);
    const Selection selection = test::MakeSelection({3, 11}, {42}, {3, 6, 10});
    const ArrayShape shape{GridPoints, 2, 1, 3};
    // Variable v, counted from 1, owns block v - 1 of the surface grids, so TP2M gets values 22 to
    // 34 and PREC gets 122 to 134.
    const VariableGrids surface = [&](int v) {
        return std::span(surfaceGrids)
            .subspan(static_cast<std::size_t>((v - 1) * GridPoints), GridPoints);
    };
    // Only the first level variable is asked for, and its three levels come back as one span,
    // written in level order.
    const VariableGrids level = [&](int v) {
        EXPECT_EQ(v, 1);
        return std::span<const float>(levelGrids);
    };
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "writes outputs" : "writes none");
        ScratchDir dir;
        for (const char* code : {"TP2M", "PREC", "TEMP"}) {
            fs::create_directory(dir / code);
        }
        RunConfig config = GridConfig(dir.Path(), {2, 4, 2, 3});
        // With SplitByVariable off, the same call must write no file and print nothing.
        config.SplitByVariable = writes;
        std::vector<float> record;
        std::ostringstream out;

        WriteSelectedGrids(config, selection, shape, "20100315", surface, level, record, out);

        EXPECT_EQ(out.str(), "");
        if (!writes) {
            for (const char* code : {"TP2M", "PREC", "TEMP"}) {
                EXPECT_TRUE(fs::is_empty(dir / code)) << code;
            }
            continue;
        }
        EXPECT_EQ(Bits(ReadFloats(dir / "TP2M/ensaio_TP2M_20100315.bin")),
                  Bits({22, 23, 24, 32, 33, 34}));
        EXPECT_EQ(Bits(ReadFloats(dir / "PREC/ensaio_PREC_20100315.bin")),
                  Bits({122, 123, 124, 132, 133, 134}));
        EXPECT_EQ(Bits(ReadFloats(dir / "TEMP/ensaio_TEMP_20100315.bin")),
                  Bits({22, 23, 24, 32, 33, 34, 122, 123, 124, 132, 133, 134, 222, 223, 224, 232,
                        233, 234}));
    }
}

}  // namespace
}  // namespace crop
