// Both programs over months of a small sample run with missing files,
// undefined points, NaNs and negative values, every variable and level
// selected, in both calendars. The run must end cleanly (under the sanitizer
// preset any report ends the program with it on standard error), give the same
// bytes when run again, and a second run into the same directory must leave
// every byte of the first run's files as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shared/catalogue.hpp"
#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

constexpr int Nx = 6;
constexpr int Ny = 5;
// The crop window, X 2-5 and Y 2-4.
constexpr std::size_t WindowPoints = 4 * 3;

struct Month {
    int Year;
    int Month;
    int FirstDay;
    int LastGregorianDay;
    int Last360Day;
};

// 20 December 2003 to 5 March 2004: a partial first and last month, a year
// end and a leap February.
constexpr Month Period[] = {
    {2003, 12, 20, 31, 30}, {2004, 1, 1, 31, 30}, {2004, 2, 1, 29, 30}, {2004, 3, 1, 5, 5}};
const std::string From = "20031220";
const std::string To = "20040305";
const std::string RunStart = "2003120100";

std::vector<std::string> PeriodDays(bool gregorian) {
    std::vector<std::string> days;
    for (const Month& m : Period) {
        for (int day = m.FirstDay; day <= (gregorian ? m.LastGregorianDay : m.Last360Day); ++day) {
            days.push_back(std::to_string(m.Year) + TwoDigits(m.Month) + TwoDigits(day));
        }
    }
    return days;
}

std::vector<std::string> PeriodMonths() {
    std::vector<std::string> months;
    for (const Month& m : Period) {
        months.push_back(std::to_string(m.Year) + TwoDigits(m.Month));
    }
    return months;
}

// Run-file times left out: every file of 15 January, and a fixed draw of
// others on days that both calendars have.
std::set<std::string> MissingTimes() {
    std::set<std::string> times;
    for (int hour = 0; hour < 24; hour += 3) {
        times.insert("20040115" + TwoDigits(hour) + "_2D");
        if (hour % 6 == 0) {
            times.insert("20040115" + TwoDigits(hour) + "_3D");
        }
    }
    std::mt19937 draw(1);
    for (int i = 0; i < 40; ++i) {
        const Month& m = Period[draw() % std::size(Period)];
        const int days = std::min(m.LastGregorianDay, m.Last360Day) - m.FirstDay + 1;
        const int day = m.FirstDay + static_cast<int>(draw() % static_cast<unsigned>(days));
        const bool level = draw() % 3 == 0;
        const int hour =
            level ? static_cast<int>(draw() % 4) * 6 : static_cast<int>(draw() % 8) * 3;
        times.insert(std::to_string(m.Year) + TwoDigits(m.Month) + TwoDigits(day) +
                     TwoDigits(hour) + (level ? "_3D" : "_2D"));
    }
    return times;
}

std::string Joined(const std::set<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

std::string RunFileName(const fs::path& run, const std::string& time) {
    const char dimension = time[11];
    return (run / (std::string(1, dimension) + "D") /
            ("lab_" + RunStart + "+" + time.substr(0, 10) + "_" + dimension + "D.bin"))
        .string();
}

// The sample run and its mask, shared by the runs of one case; each run has a
// working directory of its own, so that every run prints the same names.
class LongRun : public ::testing::TestWithParam<std::tuple<BuiltProgram, bool>> {
  protected:
    void SetUp() override {
        gregorian_ = std::get<1>(GetParam());
        const std::pair<const char*, std::string> options[] = {
            {"--dir", "run"},
            {"--label", "lab_"},
            {"--run-start", RunStart},
            {"--from", From},
            {"--to", To},
            {"--nx", std::to_string(Nx)},
            {"--ny", std::to_string(Ny)},
            {"--calendar", gregorian_ ? "gregorian" : "360"},
            {"--seed", "7"},
            {"--undef-fraction", "0.02"},
            {"--nan-fraction", "0.01"},
            {"--negative-fraction", "0.05"},
            {"--missing", Joined(MissingTimes())}};
        std::vector<std::string> args;
        for (const auto& [option, value] : options) {
            args.insert(args.end(), {option, value});
        }
        const ProgramResult made = RunProgram(SAMPLERUN_PATH, args, inputs_.Path());
        ASSERT_EQ(made.Status, 0) << made.Err;
        std::vector<float> mask(Nx * Ny, 0.0f);
        for (std::size_t p = 0; p < mask.size(); p += 4) {
            mask[p] = -1.0f;
        }
        WriteFloats(inputs_ / "mask.bin", mask);
    }

    const BuiltProgram& Program() const { return std::get<0>(GetParam()); }

    // Prepares `cwd` for a run: InputFile.txt and the output sub-directories.
    void Prepare(const ScratchDir& cwd) const {
        InputSettings settings;
        settings.RunDirectory = (inputs_ / "run").string();
        settings.PointsX = Nx;
        settings.PointsY = Ny;
        settings.Gregorian = gregorian_;
        settings.RunStart = RunStart;
        settings.StartDate = From;
        settings.EndDate = To;
        settings.CropFirstX = 2;
        settings.CropLastX = 5;
        settings.CropFirstY = 2;
        settings.CropLastY = 4;
        settings.OutputLabel = "long";
        settings.Variables = {"ALL2D", "ALL3D"};
        settings.Levels = {"ALL"};
        WriteBytes(cwd / "InputFile.txt", InputFileText(settings));
        for (const VariableEntry& entry : VariableTable) {
            fs::create_directories(cwd / "out" / std::string(entry.Code));
        }
    }

    // A run in `cwd` that must end cleanly: under the sanitizers, any report
    // ends the program with it on standard error.
    ProgramResult CleanRun(const ScratchDir& cwd) const {
        const ProgramResult result =
            RunProgram(Program().Path, {(inputs_ / "mask.bin").string()}, cwd.Path());
        EXPECT_EQ(result.Status, 0) << result.Err;
        EXPECT_EQ(result.Err, "");
        return result;
    }

    // Every grid the run must write, with its size in bytes.
    std::map<std::string, std::size_t> ExpectedGrids() const {
        std::map<std::string, std::size_t> grids;
        const auto stamps = Program().Monthly ? PeriodMonths() : PeriodDays(gregorian_);
        for (int position = 1; position <= VariableCount; ++position) {
            const std::string code(Variable(position).Code);
            for (const auto& stamp : stamps) {
                grids[code + "/long_" + code + "_" + stamp + ".bin"] =
                    WindowPoints * 4 * (IsSurfaceVariable(position) ? 1 : LevelTotal);
            }
        }
        return grids;
    }

    bool gregorian_ = true;
    ScratchDir inputs_;
};

TEST_P(LongRun, EndsCleanlyWithEveryOutputAndTheSameBytesWhenRunAgain) {
    ScratchDir first;
    Prepare(first);
    const ProgramResult result = CleanRun(first);

    const FileTree outputs = ReadTree(first / "out");
    std::map<std::string, std::size_t> grids;
    std::size_t descriptors = 0;
    int undefined = 0;
    std::map<uint32_t, int> nans;  // by bit pattern
    const float outputUndef = Program().Monthly ? -9999000.0f : -9999.0f;
    for (const auto& [path, bytes] : outputs) {
        if (!path.ends_with(".bin")) {
            descriptors += path.ends_with("_template.ctl") ? 1 : 0;
            continue;
        }
        grids[path] = bytes.size();
        for (const float value : ReadFloats(first / "out" / path)) {
            undefined += value == outputUndef ? 1 : 0;
            if (std::isnan(value)) {
                ++nans[std::bit_cast<uint32_t>(value)];
            }
        }
    }
    EXPECT_EQ(grids, ExpectedGrids());
    EXPECT_EQ(descriptors, VariableCount);
    EXPECT_EQ(outputs.size(), grids.size() + descriptors);
    // The sample run's undefined points and NaNs reach the outputs, and every
    // NaN is the sample run's own, bit for bit: no step makes one of its own.
    EXPECT_GT(undefined, 0);
    ASSERT_EQ(nans.size(), 1u);
    EXPECT_EQ(nans.begin()->first,
              std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()));
    for (const auto& time : MissingTimes()) {
        const std::string name = RunFileName(inputs_ / "run", time);
        EXPECT_NE(result.Out.find("\n   " + name), std::string::npos) << name << " not reported";
    }

    ScratchDir second;
    Prepare(second);
    const ProgramResult again = CleanRun(second);
    EXPECT_EQ(again.Out, result.Out);
    EXPECT_TRUE(ReadTree(second / "out") == outputs) << "the outputs differ between two runs";
}

// A file's bytes and the marks a rewrite would change.
struct FileState {
    std::string Bytes;
    ino_t Inode = 0;
    int64_t ModifiedNanoseconds = 0;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> States(const fs::path& root) {
    std::map<std::string, FileState> states;
    for (const auto& [path, bytes] : ReadTree(root)) {
        struct stat info {};
        EXPECT_EQ(::stat((root / path).c_str(), &info), 0) << path;
        states[path] = {bytes, info.st_ino,
                        info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    }
    return states;
}

// Takes every report of an existing output out of `out`; returns the names.
std::set<std::string> TakeExistingOutputReports(std::string& out) {
    const std::string headers[] = {
        "\n   ERR # IMPOSSIVEL GERAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS "
        "PERMISSOES DO DIRETORIO:\n   ",
        "\n   ERR #  IMPOSSIVEL CRIAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS "
        "PERMISSOES DO DIRETORIO:\n   "};
    std::set<std::string> names;
    for (const auto& header : headers) {
        for (auto at = out.find(header); at != std::string::npos; at = out.find(header, at)) {
            const auto nameStart = at + header.size();
            const auto lineEnd = out.find('\n', nameStart);
            std::string name = out.substr(nameStart, lineEnd - nameStart);
            name.erase(name.find_last_not_of(' ') + 1);
            EXPECT_TRUE(names.insert(name).second) << name << " reported twice";
            out.erase(at, lineEnd + 1 - at);
        }
    }
    return names;
}

TEST_P(LongRun, SecondRunIntoTheSameDirectoryReportsEveryOutputAndChangesNoByte) {
    ScratchDir dir;
    Prepare(dir);
    const ProgramResult first = CleanRun(dir);
    const auto before = States(dir / "out");

    const ProgramResult second = CleanRun(dir);
    std::string out = second.Out;
    const std::set<std::string> reported = TakeExistingOutputReports(out);
    EXPECT_EQ(out, first.Out) << "beside its reports, the second run prints what the first did";
    std::set<std::string> written;
    for (const auto& [path, state] : before) {
        written.insert("out/" + path);
    }
    EXPECT_EQ(reported, written);
    EXPECT_TRUE(States(dir / "out") == before) << "a file of the first run was changed";
}

INSTANTIATE_TEST_SUITE_P(SampleRun, LongRun,
                         ::testing::Combine(::testing::ValuesIn(BothPrograms), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<LongRun::ParamType>& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "_Gregorian" : "_360Days");
                         });

}  // namespace
}  // namespace crop::test
