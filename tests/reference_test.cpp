// Both programs' grids against tools/reference_numpy.py, which computes the
// same values plainly in numpy: every grid of a small sample run over a month
// end, bit for bit, with undefined, NaN and negative input, missing run files,
// a soil mask and a crop window, in both calendars. Skipped where no Python
// with numpy is found, except in CI, which must have one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shared/catalogue.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// An odd grid, so that no row or window is a multiple of a vector's width.
constexpr int Nx = 13;
constexpr int Ny = 11;
const std::string Crop = "2,12,3,10";

struct SampleCase {
    const char* Name;
    const char* Calendar;  // samplerun's and the script's: gregorian or 360
    const char* From;
    const char* To;
    // Left out: an evening file of the day before the first, which only the
    // accumulation window of the first day reads, a 06 h surface file and a
    // level file.
    const char* Missing;
    int Days;
    int Months;
};

void PrintTo(const SampleCase& c, std::ostream* out) {
    *out << c.Name;
}

const SampleCase SampleCases[] = {
    // The leap day, then the first of March.
    {"Gregorian", "gregorian", "20040228", "20040302", "2004022721_2D,2004022906_2D,2004030112_3D",
     4, 2},
    // The 29th and 30th of February, then the first of March.
    {"Calendar360", "360", "20050229", "20050302", "2005022821_2D,2005023006_2D,2005030112_3D", 4,
     2},
};

bool ImportsNumpy(const std::string& python) {
    return RunProgram(python, {"-c", "import numpy"}, fs::current_path()).Status == 0;
}

// The .bin files of a tree.
FileTree GridsOf(const FileTree& tree) {
    FileTree grids;
    for (const auto& [path, bytes] : tree) {
        if (path.ends_with(".bin")) {
            grids.emplace(path, bytes);
        }
    }
    return grids;
}

class NumpyReference : public ::testing::TestWithParam<std::tuple<SampleCase, BuiltProgram>> {
  protected:
    void SetUp() override {
        python_ = FindOnPath("python3", ImportsNumpy);  // the first one that imports numpy
        if (python_.empty()) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << "no python3 on PATH imports numpy; CI must install it (Debian package "
                          "python3-numpy)";
            }
            GTEST_SKIP() << "no python3 on PATH imports numpy: install numpy (Debian package "
                            "python3-numpy) to check the grids against tools/reference_numpy.py";
        }
    }

    std::string python_;
};

// Options and their values; an empty value is a switch alone.
using Options = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> Arguments(std::vector<std::string> first,
                                   std::initializer_list<Options> groups) {
    for (const Options& options : groups) {
        for (const auto& [option, value] : options) {
            first.push_back(option);
            if (!value.empty()) {
                first.push_back(value);
            }
        }
    }
    return first;
}

TEST_P(NumpyReference, EveryGridIsTheScriptsBitForBit) {
    const auto& [c, program] = GetParam();
    // What samplerun and the script are both told: the run and its period.
    const Options run{{"--dir", "run"},
                      {"--label", "lab_"},
                      {"--run-start", std::string(c.From) + "00"},
                      {"--from", c.From},
                      {"--to", c.To},
                      {"--nx", std::to_string(Nx)},
                      {"--ny", std::to_string(Ny)},
                      {"--calendar", c.Calendar},
                      {"--crop", Crop},
                      {"--output-label", "exp"}};
    ScratchDir dir;
    const ProgramResult made = RunProgram(SAMPLERUN_PATH,
                                          Arguments({}, {run,
                                                         {{"--seed", "3"},
                                                          {"--undef-fraction", "0.01"},
                                                          {"--nan-fraction", "0.005"},
                                                          {"--negative-fraction", "0.1"},
                                                          {"--missing", c.Missing},
                                                          {"--input-file", "InputFile.txt"},
                                                          {"--output", "out"},
                                                          {"--select", "ALL2D,ALL3D"},
                                                          {"--levels", "ALL"},
                                                          {"--make-output-dirs", ""}}}),
                                          dir.Path());
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;
    // Excluded points, exactly -1.0, among values that are not: every seventh
    // point, and one that is 0 and one next to -1.0. Only the first grid counts.
    std::vector<float> mask(std::size_t{2} * Nx * Ny, 1.0f);
    for (std::size_t p = 0; p < mask.size(); p += 7) {
        mask[p] = -1.0f;
    }
    mask[3] = 0.0f;
    mask[5] = std::nextafter(-1.0f, -2.0f);
    WriteFloats(dir / "mask.bin", mask);

    const ProgramResult result = RunProgram(program.Path, {"mask.bin"}, dir.Path());
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_EQ(result.Err, "");

    const ProgramResult reference =
        RunProgram(python_,
                   Arguments({std::string(TOOLS_DIR) + "/reference_numpy.py"},
                             {{{"--program", program.Monthly ? "monthcrop" : "daycrop"}},
                              run,
                              {{"--mask", "mask.bin"}, {"--output", "reference"}}}),
                   dir.Path());
    ASSERT_EQ(reference.Status, 0) << reference.Out << reference.Err;

    const FileTree grids = GridsOf(ReadTree(dir / "out"));
    const FileTree expected = ReadTree(dir / "reference");
    EXPECT_EQ(grids.size(), std::size_t{VariableCount} *
                                static_cast<std::size_t>(program.Monthly ? c.Months : c.Days));
    EXPECT_EQ(Paths(grids), Paths(expected));
    int undefined = 0;
    int nans = 0;
    const float outputUndef = program.Monthly ? -9999000.0f : -9999.0f;
    for (const auto& [path, bytes] : grids) {
        const auto found = expected.find(path);
        if (found == expected.end()) {
            continue;
        }
        const std::vector<uint32_t> mine = Bits(ReadFloats(dir / "out" / path));
        const std::vector<uint32_t> theirs = Bits(ReadFloats(dir / "reference" / path));
        ASSERT_EQ(mine.size(), theirs.size()) << path;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (mine[i] != theirs[i]) {
                ADD_FAILURE() << path << ", value " << i << ": " << std::hex << mine[i]
                              << ", the script's " << theirs[i];
                break;
            }
        }
        for (const float value : ReadFloats(dir / "out" / path)) {
            undefined += value == outputUndef ? 1 : 0;
            nans += std::isnan(value) ? 1 : 0;
        }
    }
    // The sample holds what the comparison is meant to see.
    EXPECT_GT(undefined, 0);
    EXPECT_GT(nans, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SampleRuns, NumpyReference,
    ::testing::Combine(::testing::ValuesIn(SampleCases), ::testing::ValuesIn(BothPrograms)),
    [](const ::testing::TestParamInfo<std::tuple<SampleCase, BuiltProgram>>& info) {
        return std::string(std::get<1>(info.param).Name) + "_" + std::get<0>(info.param).Name;
    });

}  // namespace
}  // namespace crop::test
