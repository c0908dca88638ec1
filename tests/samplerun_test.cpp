// The sample-run maker: the run files' names, sizes and values, the files it
// leaves out, shortens or links, its InputFile.txt, and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/configuration.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// A surface record is one 4-byte real at each of the six points, 24 bytes, and a level record is
// ten of those, 240 bytes. A whole surface file holds 38 records (912 bytes) and a whole level
// file 7 (1680 bytes).
constexpr std::uintmax_t SurfaceRecordBytes = 3 * 2 * 4;     // a 3 x 2 grid
constexpr std::uintmax_t LevelRecordBytes = 3 * 2 * 10 * 4;  // ten such grids
constexpr std::uintmax_t SurfaceFileBytes = 38 * SurfaceRecordBytes;
constexpr std::uintmax_t LevelFileBytes = 7 * LevelRecordBytes;

// Runs the samplerun program with the scratch directory as its working directory, so "--dir run"
// lands in dir/run.
ProgramResult Samplerun(const ScratchDir& dir, std::vector<std::string> args) {
    return RunProgram(SAMPLERUN_PATH, args, dir.Path());
}

// A one-day run of a 3 x 2 grid, plus `more` options.
std::vector<std::string> TinyRun(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--dir",      "run",    "--label",  "lab_", "--run-start",
                                  "2005010100", "--from", "20050101", "--to", "20050101",
                                  "--nx",       "3",      "--ny",     "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string SurfaceName(const std::string& stamp) {
    return "lab_2005010100+" + stamp + "_2D.bin";
}
std::string LevelName(const std::string& stamp) {
    return "lab_2005010100+" + stamp + "_3D.bin";
}

// The values of record `record` (from 1) of a file of `recordValues` reals a record.
std::vector<float> Record(const fs::path& path, int record, std::size_t recordValues) {
    const std::vector<float> all = ReadFloats(path);
    const auto first = all.begin() + static_cast<std::ptrdiff_t>((record - 1) * recordValues);
    return {first, first + static_cast<std::ptrdiff_t>(recordValues)};
}

struct NamesCase {
    const char* Title;
    const char* Calendar;
    const char* From;
    const char* To;
    const char* PreviousDay;        // its 15, 18 and 21 h surface files come first
    std::vector<std::string> Days;  // every day of the period
};

void PrintTo(const NamesCase& c, std::ostream* out) {
    *out << c.Title;
}

class FileNamesTest : public ::testing::TestWithParam<NamesCase> {};

// The expected sets list the previous day's 15, 18 and 21 h surface files, then eight surface and
// four level hours for each day. Comparing whole sets also rules out any extra file.
TEST_P(FileNamesTest, WritesEveryTimeStepOfThePeriodAndThePreviousEvening) {
    const NamesCase& c = GetParam();
    ScratchDir dir;
    const ProgramResult result =
        Samplerun(dir, {"--dir", "run", "--label", "lab_", "--run-start", "2005010100", "--from",
                        c.From, "--to", c.To, "--nx", "3", "--ny", "2", "--calendar", c.Calendar});
    ASSERT_EQ(result.Status, 0) << result.Err;

    std::set<std::string> surface{SurfaceName(std::string(c.PreviousDay) + "15"),
                                  SurfaceName(std::string(c.PreviousDay) + "18"),
                                  SurfaceName(std::string(c.PreviousDay) + "21")};
    std::set<std::string> level;
    for (const std::string& day : c.Days) {
        for (const char* hour : {"00", "03", "06", "09", "12", "15", "18", "21"}) {
            surface.insert(SurfaceName(day + hour));
        }
        for (const char* hour : {"00", "06", "12", "18"}) {
            level.insert(LevelName(day + hour));
        }
    }
    EXPECT_EQ(test::Paths(test::ReadTree(dir / "run/2D")), surface);
    EXPECT_EQ(test::Paths(test::ReadTree(dir / "run/3D")), level);
}

// In the 360-day calendar February runs to 20050230, and the day before 20060101 is 20051230. The
// Gregorian cases cover a year end and both leap and common Februaries.
INSTANTIATE_TEST_SUITE_P(
    Calendars, FileNamesTest,
    ::testing::Values(
        NamesCase{"GregorianYearEnd",
                  "gregorian",
                  "20051231",
                  "20060101",
                  "20051230",
                  {"20051231", "20060101"}},
        NamesCase{"GregorianLeapFebruary",
                  "gregorian",
                  "20080228",
                  "20080301",
                  "20080227",
                  {"20080228", "20080229", "20080301"}},
        NamesCase{"GregorianLeapFirstOfMarch",
                  "gregorian",
                  "20080301",
                  "20080301",
                  "20080229",
                  {"20080301"}},
        NamesCase{
            "GregorianFirstOfMarch", "gregorian", "20050301", "20050301", "20050228", {"20050301"}},
        NamesCase{"Days360February",
                  "360",
                  "20050229",
                  "20050301",
                  "20050228",
                  {"20050229", "20050230", "20050301"}},
        NamesCase{"Days360FirstOfMarch", "360", "20050301", "20050301", "20050230", {"20050301"}},
        NamesCase{"Days360YearEnd", "360", "20060101", "20060101", "20051230", {"20060101"}}),
    [](const auto& info) { return std::string(info.param.Title); });

// Every file must have whole records. One 06 h pair of files is checked for finite values, none of
// them -9999, and for each record's range, then rebuilt with the same seed and with another one.
TEST(SamplerunFiles, RecordsHoldWholeGridsOfPlausibleDeterministicValues) {
    ScratchDir dir;
    ASSERT_EQ(Samplerun(dir, TinyRun({"--seed", "7"})).Status, 0);
    for (const auto& [name, bytes] : test::ReadTree(dir / "run/2D")) {
        EXPECT_EQ(bytes.size(), SurfaceFileBytes) << name;
    }
    for (const auto& [name, bytes] : test::ReadTree(dir / "run/3D")) {
        EXPECT_EQ(bytes.size(), LevelFileBytes) << name;
    }

    const fs::path surface = dir / "run/2D" / SurfaceName("2005010106");
    const fs::path level = dir / "run/3D" / LevelName("2005010106");
    for (const float v : ReadFloats(surface)) {
        EXPECT_TRUE(std::isfinite(v) && v != -9999.0f) << v;
    }
    for (const float v : Record(surface, 3, 6)) {  // TP2M, K
        EXPECT_TRUE(v > 250.0f && v < 320.0f) << v;
    }
    for (const float v : Record(surface, 11, 6)) {  // PREC, metres a step
        EXPECT_TRUE(v >= 0.0f && v < 0.01f) << v;
    }
    for (const float v : Record(surface, 23, 6)) {  // SMAV, a fraction
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
    // 60 values: the six points of each of ten levels, level by level, so the first six belong to
    // the first level.
    const std::vector<float> temperature = Record(level, 4, 60);  // TEMP, 1000 hPa first
    for (const float v : temperature) {
        EXPECT_TRUE(v > 200.0f && v < 310.0f) << v;
    }
    const std::vector<float> height = Record(level, 1, 60);  // ZGEO rises with the levels
    // The highest value on the first level must stay under the lowest value on the tenth level.
    EXPECT_LT(*std::max_element(height.begin(), height.begin() + 6),
              *std::min_element(height.begin() + 54, height.end()));

    ScratchDir same;
    ScratchDir other;
    ASSERT_EQ(Samplerun(same, TinyRun({"--seed", "7"})).Status, 0);
    ASSERT_EQ(Samplerun(other, TinyRun({"--seed", "8"})).Status, 0);
    // The same seed rebuilds both files byte for byte; another seed changes the surface file.
    EXPECT_EQ(ReadBytes(same / "run/2D" / SurfaceName("2005010106")), ReadBytes(surface));
    EXPECT_EQ(ReadBytes(same / "run/3D" / LevelName("2005010106")), ReadBytes(level));
    EXPECT_NE(ReadBytes(other / "run/2D" / SurfaceName("2005010106")), ReadBytes(surface));
    // Another time step of the same run differs too.
    EXPECT_NE(ReadBytes(dir / "run/2D" / SurfaceName("2005010109")), ReadBytes(surface));
}

// The mean difference between neighbours in X, relative to the value range.
double Roughness(const std::vector<float>& grid, int nx, double low, double high) {
    double sum = 0.0;
    int pairs = 0;
    for (std::size_t p = 0; p + 1 < grid.size(); ++p) {
        if (static_cast<int>(p % static_cast<std::size_t>(nx)) != nx - 1) {
            sum += std::abs(static_cast<double>(grid[p + 1]) - grid[p]);
            ++pairs;
        }
    }
    return sum / pairs / (high - low);
}

TEST(SamplerunFiles, SmoothFieldsStayInTheirRangeVaryLittleBetweenNeighboursAndMove) {
    // Independent draws differ by a third of the range between neighbours.
    const std::vector<std::string> grid{"--nx", "40", "--ny", "30"};
    ScratchDir noise;
    ScratchDir smooth;
    // The noisy run and the smoothed run differ only by --smooth, on the same 40 x 30 grid.
    std::vector<std::string> args = TinyRun(grid);
    ASSERT_EQ(Samplerun(noise, args).Status, 0);
    args.push_back("--smooth");
    ASSERT_EQ(Samplerun(smooth, args).Status, 0);

    // 1200 points a record.
    constexpr std::size_t points = std::size_t{40} * 30;
    const fs::path morning = smooth / "run/2D" / SurfaceName("2005010106");
    const std::vector<float> temperature = Record(morning, 3, points);  // TP2M, 265 to 310 K
    for (const float v : temperature) {
        ASSERT_TRUE(v >= 265.0f && v <= 310.0f) << v;
    }
    EXPECT_LT(Roughness(temperature, 40, 265.0, 310.0), 0.1);
    EXPECT_GT(Roughness(Record(noise / "run/2D" / SurfaceName("2005010106"), 3, points), 40, 265.0,
                        310.0),
              0.25);
    const std::vector<float> height =  // ZGEO at 500 hPa, 5520 to 5640 m
        Record(smooth / "run/3D" / LevelName("2005010106"), 1, 10 * points);
    EXPECT_LT(
        Roughness({height.begin() + 5 * points, height.begin() + 6 * points}, 40, 5520.0, 5640.0),
        0.1);
    // Rain falls on part of the grid only.
    const std::vector<float> rain = Record(morning, 11, points);
    // At least one point must be dry and at least one wet.
    const auto dry = std::count(rain.begin(), rain.end(), 0.0f);
    EXPECT_GT(dry, 0);
    EXPECT_LT(dry, static_cast<std::ptrdiff_t>(points));
    // The pattern moves: the evening differs from the morning.
    EXPECT_NE(Record(smooth / "run/2D" / SurfaceName("2005010118"), 3, points), temperature);
}

// An option that sets a fraction of special values, and the test each value must then pass.
struct SpecialCase {
    const char* Option;
    bool (*Holds)(float);
};

// A fraction of 1 must turn every value into the special kind, in the day's first surface file and
// in its last level file. The undefined value is set to -999.5, and that is what the undef
// fraction must produce.
TEST(SamplerunFiles, FractionOneGivesEveryPointTheSpecialValue) {
    const SpecialCase cases[] = {
        {"--undef-fraction", [](float v) { return v == -999.5f; }},
        {"--nan-fraction", [](float v) { return std::isnan(v); }},
        {"--negative-fraction", [](float v) { return v < 0.0f && v > -0.01f; }},
    };
    for (const SpecialCase& c : cases) {
        ScratchDir dir;
        ASSERT_EQ(Samplerun(dir, TinyRun({"--undef", "-999.5", c.Option, "1"})).Status, 0);
        for (const char* file : {"run/2D/lab_2005010100+2005010100_2D.bin",
                                 "run/3D/lab_2005010100+2005010118_3D.bin"}) {
            for (const float v : ReadFloats(dir / file)) {
                EXPECT_TRUE(c.Holds(v)) << c.Option << " " << file << " " << v;
            }
        }
    }
}

TEST(SamplerunFiles, MissingFilesAreLeftOutAndTruncatedOnesLackTheirLastRecord) {
    ScratchDir dir;
    const ProgramResult result =
        Samplerun(dir, TinyRun({"--missing", "2005010103_2D,2005010106_3D,2004123118_2D",
                                "--truncate", "2005010109_2D,2005010112_3D"}));
    ASSERT_EQ(result.Status, 0) << result.Err;
    // One of the missing files belongs to the previous day. Truncated files lose exactly their
    // last record, while their untouched neighbours keep full size. The file counts are 3
    // previous-day plus 8 surface files less 2 missing, and 4 level files less 1.
    EXPECT_FALSE(fs::exists(dir / "run/2D" / SurfaceName("2005010103")));
    EXPECT_FALSE(fs::exists(dir / "run/2D" / SurfaceName("2004123118")));
    EXPECT_FALSE(fs::exists(dir / "run/3D" / LevelName("2005010106")));
    EXPECT_EQ(fs::file_size(dir / "run/2D" / SurfaceName("2005010109")), 37 * SurfaceRecordBytes);
    EXPECT_EQ(fs::file_size(dir / "run/3D" / LevelName("2005010112")), 6 * LevelRecordBytes);
    EXPECT_EQ(fs::file_size(dir / "run/2D" / SurfaceName("2005010112")), SurfaceFileBytes);
    EXPECT_EQ(fs::file_size(dir / "run/3D" / LevelName("2005010118")), LevelFileBytes);
    EXPECT_EQ(test::Paths(test::ReadTree(dir / "run/2D")).size(), 3u + 8u - 2u);
    EXPECT_EQ(test::Paths(test::ReadTree(dir / "run/3D")).size(), 4u - 1u);
}

// All whole surface files share one inode, and so do the level files, with link counts 10 and 4.
// The file named to --truncate gets its own inode with one link and 37 records.
TEST(SamplerunFiles, HardlinkSharesOneFilePerKindButKeepsTruncatedFilesApart) {
    ScratchDir dir;
    ASSERT_EQ(Samplerun(dir, TinyRun({"--hardlink", "--truncate", "2005010121_2D"})).Status, 0);
    // Returns the inode number with the link count, so comparing the pairs checks both.
    auto inode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return std::pair(info.st_ino, info.st_nlink);
    };
    const auto surface = inode(dir / "run/2D" / SurfaceName("2004123115"));
    const auto level = inode(dir / "run/3D" / LevelName("2005010100"));
    EXPECT_EQ(surface.second, 10u);  // 11 surface files, one of them truncated
    EXPECT_EQ(level.second, 4u);
    for (const char* hour : {"00", "03", "06", "09", "12", "15", "18"}) {
        EXPECT_EQ(inode(dir / "run/2D" / SurfaceName(std::string("20050101") + hour)), surface);
    }
    for (const char* hour : {"06", "12", "18"}) {
        EXPECT_EQ(inode(dir / "run/3D" / LevelName(std::string("20050101") + hour)), level);
    }
    const auto truncated = inode(dir / "run/2D" / SurfaceName("2005010121"));
    EXPECT_NE(truncated.first, surface.first);
    EXPECT_EQ(truncated.second, 1u);
    EXPECT_EQ(fs::file_size(dir / "run/2D" / SurfaceName("2005010121")), 37 * SurfaceRecordBytes);
}

// Each refusal must exit with 2, print a message with the "samplerun: " prefix and leave the
// scratch directory empty. args.back() names the case in a failure.
TEST(SamplerunOptions, BadOptionsAreRefusedWithStatusTwoBeforeAnythingIsWritten) {
    const std::vector<std::vector<std::string>> cases = {
        TinyRun({"--colour", "red"}),
        TinyRun({"--nx", "0"}),
        TinyRun({"--nx"}),
        TinyRun({"--to", "20041231"}),                        // before --from
        TinyRun({"--from", "20050229", "--to", "20050301"}),  // no such Gregorian day
        TinyRun({"--calendar", "julian"}),
        TinyRun({"--missing", "2005010104_2D"}),  // no surface file at 04 h
        TinyRun({"--truncate", "2005010100_4D"}),
        TinyRun({"--missing", "2005010100_2D", "--truncate", "2005010100_2D"}),
        TinyRun({"--undef-fraction", "0.6", "--nan-fraction", "0.6"}),
        TinyRun({"--input-file", "InputFile.txt", "--select", "PREC,RAIN"}),
        TinyRun({"--input-file", "InputFile.txt", "--levels", "1000,900"}),
        TinyRun({"--input-file", "InputFile.txt", "--crop", "1,3,1"}),
        TinyRun({"--input-file", "InputFile.txt", "--label", std::string(51, 'x')}),
        {"--from", "20050101", "--to", "20050101"},  // no --dir
    };
    for (const auto& args : cases) {
        ScratchDir dir;
        const ProgramResult result = Samplerun(dir, args);
        EXPECT_EQ(result.Status, 2) << args.back();
        EXPECT_NE(result.Err.find("samplerun: "), std::string::npos) << args.back();
        EXPECT_TRUE(fs::is_empty(dir.Path())) << args.back();
    }
}

// A plain file sits where the run directory's parent must be, so creating the run directory fails.
// That ends with status 1, not the 2 of refused options, and the message names the path.
TEST(SamplerunOptions, UnwritableRunDirectoryEndsWithStatusOne) {
    ScratchDir dir;
    WriteBytes(dir / "plain", "not a directory");
    const ProgramResult result = Samplerun(dir, TinyRun({"--dir", "plain/run"}));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Err.find("plain/run"), std::string::npos) << result.Err;
}

// Every option that writes a field of InputFile.txt is set. The text is then checked line by line
// against the daily template and read back with ReadRunConfig.
TEST(SamplerunInputFile, WritesTheTemplateWithTheRunsValuesInTheirColumns) {
    ScratchDir dir;
    const ProgramResult result =
        Samplerun(dir, TinyRun({"--calendar", "360",          "--undef",
                                "1e20",       "--input-file", "InputFile.txt",
                                "--output",   "results",      "--lat0",
                                "-33.25",     "--lon0",       "-60",
                                "--crop",     "2,3,1,1",      "--output-label",
                                "exp_",       "--select",     "ALL3D,PREC,AGPL,ZGEO",
                                "--levels",   "850,200",      "--make-output-dirs"}));
    ASSERT_EQ(result.Status, 0) << result.Err;

    const std::string text = ReadBytes(dir / "InputFile.txt");
    const std::string model = InputFileTemplate(TemplateVariant::Daily);
    // 63 newlines mean every line ends with one, the last included, which the length loop below
    // relies on.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 63);
    // Every line keeps its template length: the values fill their fields exactly.
    std::size_t at = 0;
    std::size_t modelAt = 0;
    for (int line = 1; line <= 63; ++line) {
        const std::size_t end = text.find('\n', at);
        const std::size_t modelEnd = model.find('\n', modelAt);
        EXPECT_EQ(end - at, modelEnd - modelAt) << "line " << line;
        at = end + 1;
        modelAt = modelEnd + 1;
    }

    RunConfig config;
    ReadRunConfig((dir / "InputFile.txt").string(), config);
    // Text fields come back padded with blanks: 200 characters for directories, 50 for labels.
    EXPECT_EQ(config.RunDirectory, "run" + std::string(197, ' '));
    EXPECT_EQ(config.OutputDirectory, "results" + std::string(193, ' '));
    EXPECT_EQ(config.PointsX, 3);
    EXPECT_EQ(config.PointsY, 2);
    EXPECT_EQ(config.FirstLatitude, -33.25f);
    EXPECT_EQ(config.FirstLongitude, -60.0f);
    EXPECT_FALSE(config.GregorianCalendar);
    EXPECT_TRUE(config.Calendar360);
    EXPECT_EQ(config.RunStart.Year, 2005);
    EXPECT_EQ(config.RunStart.Month, 1);
    EXPECT_EQ(config.RunStart.Day, 1);
    EXPECT_EQ(config.RunStart.Hour, 0);
    EXPECT_EQ(config.RunLabel, "lab_" + std::string(46, ' '));
    EXPECT_EQ(config.UndefValue, 1e20f);
    EXPECT_EQ(config.StartDate.Year, 2005);
    EXPECT_EQ(config.EndDate.Day, 1);
    EXPECT_EQ(config.Crop.CropFirstX, 2);
    EXPECT_EQ(config.Crop.CropLastX, 3);
    EXPECT_EQ(config.Crop.CropFirstY, 1);
    EXPECT_EQ(config.Crop.CropLastY, 1);
    EXPECT_EQ(config.OutputLabel, "exp_" + std::string(46, ' '));
    EXPECT_FALSE(config.AllSurfaceVariables);
    EXPECT_TRUE(config.AllLevelVariables);
    // Only positions 11, 38 and 39 are selected one by one; ALL3D sets AllLevelVariables and
    // leaves the other level positions unmarked.
    for (int p = 1; p <= VariableCount; ++p) {
        EXPECT_EQ(config.VariableSelected[static_cast<std::size_t>(p - 1)],
                  p == 11 || p == 38 || p == 39)
            << "position " << p;
    }
    EXPECT_FALSE(config.AllLevels);
    // The levels 850 and 200 given above come back as levels 3 and 10 of the ten.
    for (int k = 1; k <= LevelTotal; ++k) {
        EXPECT_EQ(config.LevelSelected[static_cast<std::size_t>(k - 1)], k == 3 || k == 10)
            << "level " << k;
    }
    EXPECT_TRUE(config.SplitByVariable);

    // One sub-directory per selected code: the seven level codes, PREC and AGPL.
    const std::set<std::string> codes{"PREC", "AGPL", "ZGEO", "UVEL", "VVEL",
                                      "TEMP", "UMRL", "OMEG", "UMES"};
    // The expected names are listed in the set's sorted order.
    EXPECT_EQ(test::EntryNames(dir / "results"),
              std::vector<std::string>(codes.begin(), codes.end()));
}

// Without output, crop or position options the written file shows the defaults. The output
// directory is run/../out, the crop is the whole 3 x 2 grid, the calendar is Gregorian, -9999 is
// the undefined value and the run label is the output label. The output directory is not created
// without --make-output-dirs.
TEST(SamplerunInputFile, DefaultsFollowTheTemplatesForms) {
    ScratchDir dir;
    ASSERT_EQ(Samplerun(dir, TinyRun({"--input-file", "in.txt"})).Status, 0);
    const std::string text = ReadBytes(dir / "in.txt");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 63u);
    // lines counts from 0, so lines[13] is the template's fourteenth line. Values start at column
    // 43, or at 42 where the field is enclosed in parentheses.
    EXPECT_EQ(lines[13].substr(43, 11), "run/../out ");
    EXPECT_EQ(lines[18].substr(42), "( -27.000) / ( -53.500)");
    EXPECT_EQ(lines[19].substr(43, 1), "T");  // Gregorian
    EXPECT_EQ(lines[20].substr(43, 1), "F");
    EXPECT_EQ(lines[23].substr(42), "(-9999.0000000)");
    EXPECT_EQ(lines[28].substr(42), "(00001) / (00003)");
    EXPECT_EQ(lines[29].substr(42), "(00001) / (00002)");
    EXPECT_EQ(lines[30].substr(43, 5), "lab_ ");  // the output label is the run label
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace crop::test
