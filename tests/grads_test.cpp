// The descriptors of both programs read back through GrADS itself: each one
// opens, has the crop window's size, the run's levels and time steps, and
// GrADS reads exactly the reals of the grid files beside it, undefined points
// as undefined.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// Every sample run: a 12 x 9 grid cropped to X 3..10, Y 2..7.
constexpr int Width = 8;
constexpr int Height = 6;
constexpr int Points = Width * Height;
constexpr float SampleUndef = -9999.0f;  // samplerun's undefined value, also daycrop's UNDEF
constexpr float MonthlyUndef = -9999000.0f;
constexpr double FirstLongitude = -59.9;  // -60.0 + (3 - 1) x 0.05
constexpr double FirstLatitude = -29.95;  // -30.0 + (2 - 1) x 0.05
const std::vector<double> Levels{850.0, 500.0, 200.0};

struct TimeStep {
    std::string Stamp;      // in the grid file's name
    std::string GradsTime;  // as GrADS's `q dims` shows the time step
};
// daycrop's sample run covers a leap-year month end.
const std::vector<TimeStep> Days{{"20040227", "00Z27FEB2004"},
                                 {"20040228", "00Z28FEB2004"},
                                 {"20040229", "00Z29FEB2004"},
                                 {"20040301", "00Z01MAR2004"},
                                 {"20040302", "00Z02MAR2004"}};

struct Variable {
    std::string Code;
    int DeclaredLevels;  // on the descriptor's variable line
};
const std::vector<Variable> Variables{
    {"TP2M", 0}, {"MXTP", 0}, {"PREC", 0}, {"ZGEO", 3}, {"TEMP", 3}};

// What the read-back script says about one descriptor.
struct GradsView {
    int Xsize = -1, Ysize = -1, Zsize = -1, Tsize = -1;
    std::string Name;
    int VarLevels = -1;
    std::string Undef;
    std::string Lon, Lat;
    std::map<int, std::string> Levels;                              // z -> level
    std::map<int, std::string> Times;                               // t -> time
    std::map<std::pair<int, int>, std::vector<std::string>> Grids;  // (t, z) -> values
    std::vector<std::string> Errors;
    bool Ended = false;
};

GradsView ParseReadback(const std::string& out) {
    GradsView view;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "SIZE") {
            words >> view.Xsize >> view.Ysize >> view.Zsize >> view.Tsize;
        } else if (key == "VAR") {
            words >> view.Name >> view.VarLevels;
        } else if (key == "UNDEF") {
            words >> view.Undef;
        } else if (key == "LON") {
            words >> view.Lon;
        } else if (key == "LAT") {
            words >> view.Lat;
        } else if (key == "LEV" || key == "TIME") {
            int index = 0;
            std::string value;
            words >> index >> value;
            (key == "LEV" ? view.Levels : view.Times)[index] = value;
        } else if (key == "VALUE") {
            int t = 0, z = 0;
            std::string value;
            words >> t >> z >> value;
            view.Grids[{t, z}].push_back(value);
        } else if (key == "ERROR") {
            view.Errors.push_back(line);
        } else if (key == "END") {
            view.Ended = true;
        }
    }
    return view;
}

// GrADS's output without the value lines, to quote in a failure.
std::string Quoted(const std::string& out) {
    std::istringstream lines(out);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.rfind("VALUE ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// The whole text must be a number; a value GrADS printed in 9 significant
// digits names its float exactly.
bool ParseFloat(const std::string& text, float& value) {
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

bool ParseDouble(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0';
}

std::string Exact(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string At(const std::map<int, std::string>& said, int index) {
    const auto found = said.find(index);
    return found != said.end() ? found->second : std::string();
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> list;
    for (std::string word; words >> word;) {
        list.push_back(word);
    }
    return list;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The sample run of a period, with the InputFile.txt that selects the test's
// variables and levels, then `program` run on it.
void MakeAndExtract(const fs::path& dir, const std::string& program, const std::string& calendar,
                    const std::string& from, const std::string& to,
                    const std::string& undefFraction) {
    // GrADS splits a script's arguments at blanks.
    ASSERT_EQ(dir.string().find(' '), std::string::npos) << dir;
    const ProgramResult sample = RunProgram(
        SAMPLERUN_PATH,
        Words("--dir run --calendar " + calendar + " --from " + from + " --to " + to +
              " --nx 12 --ny 9 --lat0 -30.0 --lon0 -60.0 --undef-fraction " + undefFraction +
              " --input-file InputFile.txt --output out --output-label exp "
              "--select TP2M,MXTP,PREC,ZGEO,TEMP --levels 850,500,200 --crop 3,10,2,7 "
              "--make-output-dirs"),
        dir);
    ASSERT_EQ(sample.Status, 0) << sample.Out << sample.Err;
    const ProgramResult run = RunProgram(program, {}, dir);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;

    std::set<std::string> written, expected;
    for (const auto& [path, bytes] : ReadTree(dir / "out")) {
        if (path.ends_with(".ctl")) {
            written.insert(path);
        }
    }
    for (const Variable& variable : Variables) {
        expected.insert(variable.Code + "/exp_" + variable.Code + "_template.ctl");
    }
    EXPECT_EQ(written, expected) << run.Out;
}

// How many points of a variable's grids GrADS read as defined and as undefined.
struct PointCounts {
    int Defined = 0;
    int Undefined = 0;
};

// Opens the descriptor of `variable` under dir/out in GrADS and compares what
// GrADS makes of it with the run: sizes, coordinates, levels, the time steps
// `steps` and every point of every grid, bit for bit, where the grid files
// hold `gridUndef` for an undefined point.
PointCounts ExpectReadback(const std::string& grads, const fs::path& dir, const Variable& variable,
                           const std::vector<TimeStep>& steps, float gridUndef) {
    PointCounts counts;
    const fs::path ctl = dir / "out" / variable.Code / ("exp_" + variable.Code + "_template.ctl");
    const std::string script = std::string(FIXTURE_DIR) + "/grads_readback.gs";
    const ProgramResult result =
        RunProgram(grads, {"-blc", "run " + script + " " + ctl.string()}, dir);
    const std::string quoted = Quoted(result.Out + result.Err);
    SCOPED_TRACE(variable.Code + ", GrADS said:\n" + quoted);
    const GradsView view = ParseReadback(result.Out);
    EXPECT_TRUE(view.Errors.empty() && view.Ended) << "GrADS could not read " << ctl;
    if (!view.Errors.empty() || !view.Ended) {
        return counts;
    }

    EXPECT_EQ(view.Xsize, Width);
    EXPECT_EQ(view.Ysize, Height);
    EXPECT_EQ(view.Zsize, static_cast<int>(Levels.size()));
    EXPECT_EQ(view.Tsize, static_cast<int>(steps.size()));
    EXPECT_EQ(view.Name, Lower(variable.Code));
    EXPECT_EQ(view.VarLevels, variable.DeclaredLevels);

    double lon = 0.0, lat = 0.0, undef = 0.0;
    EXPECT_TRUE(ParseDouble(view.Undef, undef)) << view.Undef;
    // GrADS shows coordinates in 6 significant digits.
    EXPECT_TRUE(ParseDouble(view.Lon, lon) && std::abs(lon - FirstLongitude) < 5e-5) << view.Lon;
    EXPECT_TRUE(ParseDouble(view.Lat, lat) && std::abs(lat - FirstLatitude) < 5e-5) << view.Lat;
    for (std::size_t z = 0; z < Levels.size(); ++z) {
        const std::string text = At(view.Levels, static_cast<int>(z) + 1);
        double level = 0.0;
        EXPECT_TRUE(ParseDouble(text, level) && level == Levels[z])
            << "level " << z + 1 << ": " << text;
    }
    for (std::size_t t = 0; t < steps.size(); ++t) {
        EXPECT_EQ(At(view.Times, static_cast<int>(t) + 1), steps[t].GradsTime)
            << "time step " << t + 1;
    }

    // Every point of every grid, compared bit for bit; the first few
    // differences are shown, then their count.
    const int gridLevels = std::max(1, variable.DeclaredLevels);
    int differences = 0;
    for (int t = 1; t <= static_cast<int>(steps.size()); ++t) {
        const std::string& stamp = steps[static_cast<std::size_t>(t - 1)].Stamp;
        const fs::path file =
            dir / "out" / variable.Code / ("exp_" + variable.Code + "_" + stamp + ".bin");
        const std::vector<float> grid = ReadFloats(file);
        if (grid.size() !=
            static_cast<std::size_t>(Points) * static_cast<std::size_t>(gridLevels)) {
            ADD_FAILURE() << file << " holds " << grid.size() << " reals";
            continue;
        }
        for (int z = 1; z <= gridLevels; ++z) {
            const auto found = view.Grids.find({t, z});
            if (found == view.Grids.end() ||
                found->second.size() != static_cast<std::size_t>(Points)) {
                ADD_FAILURE() << "GrADS printed no whole grid of " << stamp << " level " << z;
                continue;
            }
            for (int p = 0; p < Points; ++p) {
                const float want =
                    grid[static_cast<std::size_t>(z - 1) * Points + static_cast<std::size_t>(p)];
                const std::string& text = found->second[static_cast<std::size_t>(p)];
                float got = 0.0f;
                double gotDouble = 0.0;
                const bool parsed = ParseFloat(text, got) && ParseDouble(text, gotDouble);
                const bool gotUndef = parsed && gotDouble == undef;
                const bool wantUndef = want == gridUndef;
                const bool same =
                    wantUndef ? gotUndef
                              : parsed && !gotUndef &&
                                    std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want);
                (wantUndef ? counts.Undefined : counts.Defined) += 1;
                if (!same && ++differences <= 5) {
                    ADD_FAILURE() << stamp << " level " << z << " crop point x " << p % Width + 1
                                  << " y " << p / Width + 1 << ": grid file " << Exact(want)
                                  << ", GrADS " << text << " (GrADS's undefined: " << view.Undef
                                  << ")";
                }
            }
        }
    }
    EXPECT_EQ(differences, 0) << "points where GrADS reads other than the grid files";
    return counts;
}

// Skips without GrADS, except in CI, which must have it.
class GradsReadback : public ::testing::Test {
  protected:
    void SetUp() override {
        grads_ = FindOnPath("grads");
        if (grads_.empty()) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << "grads is not on PATH; CI must install GrADS (Debian package grads)";
            }
            GTEST_SKIP() << "grads is not on PATH: install GrADS (Debian package grads) to read "
                            "the descriptors back";
        }
    }
    const std::string& Grads() const { return grads_; }

  private:
    std::string grads_;
};

TEST_F(GradsReadback, EveryDailyDescriptorOpensAndReadsTheGridsExactly) {
    ScratchDir dir;
    MakeAndExtract(dir.Path(), DAYCROP_PATH, "gregorian", "20040227", "20040302", "0.05");
    ASSERT_FALSE(HasFatalFailure());
    for (const Variable& variable : Variables) {
        const PointCounts counts = ExpectReadback(Grads(), dir.Path(), variable, Days, SampleUndef);
        // Both kinds of point must have been compared.
        EXPECT_GT(counts.Undefined, 0) << variable.Code;
        EXPECT_GT(counts.Defined, 0) << variable.Code;
    }
}

// A monthly period: one grid per month entered; GrADS steps the time axis a
// month at a time from the descriptor's start.
struct MonthlyCase {
    const char* Name;
    const char* Calendar;  // samplerun's --calendar
    const char* From;
    const char* To;
    std::vector<TimeStep> Months;
};

void PrintTo(const MonthlyCase& c, std::ostream* out) {
    *out << c.Name << " (" << c.Calendar << ", " << c.From << " to " << c.To << ")";
}

class MonthlyReadback : public GradsReadback, public ::testing::WithParamInterface<MonthlyCase> {};

TEST_P(MonthlyReadback, EveryMonthlyDescriptorOpensAndReadsTheGridsExactly) {
    const MonthlyCase& c = GetParam();
    ScratchDir dir;
    // A point is undefined for the month when any of its steps is: a small
    // fraction leaves most points of a month defined and a few undefined.
    MakeAndExtract(dir.Path(), MONTHCROP_PATH, c.Calendar, c.From, c.To, "0.0005");
    ASSERT_FALSE(HasFatalFailure());
    for (const Variable& variable : Variables) {
        const PointCounts counts =
            ExpectReadback(Grads(), dir.Path(), variable, c.Months, MonthlyUndef);
        EXPECT_GT(counts.Undefined, 0) << variable.Code;
        EXPECT_GT(counts.Defined, 0) << variable.Code;
    }
}

// Under either calendar the monthly descriptor names no calendar, so GrADS
// opens both. A start day above 28 puts the axis on the 1st of the month:
// GrADS cannot add a month to 31 January.
INSTANTIATE_TEST_SUITE_P(
    Months, MonthlyReadback,
    ::testing::Values(
        MonthlyCase{
            "GregorianMidJanuaryToMarch",
            "gregorian",
            "20040115",
            "20040310",
            {{"200401", "00Z15JAN2004"}, {"200402", "00Z15FEB2004"}, {"200403", "00Z15MAR2004"}}},
        MonthlyCase{
            "GregorianLastOfJanuaryToFirstOfMarch",
            "gregorian",
            "20100131",
            "20100301",
            {{"201001", "00Z01JAN2010"}, {"201002", "00Z01FEB2010"}, {"201003", "00Z01MAR2010"}}},
        MonthlyCase{
            "Days360MidJanuaryToMarch",
            "360",
            "20040115",
            "20040310",
            {{"200401", "00Z15JAN2004"}, {"200402", "00Z15FEB2004"}, {"200403", "00Z15MAR2004"}}},
        MonthlyCase{
            "Days360LastOfJanuaryToFirstOfMarch",
            "360",
            "20040130",
            "20040301",
            {{"200401", "00Z01JAN2004"}, {"200402", "00Z01FEB2004"}, {"200403", "00Z01MAR2004"}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace crop::test
