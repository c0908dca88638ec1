// monthcrop end to end: the built program run on a sample run in a scratch
// directory. Its monthly means are checked against daycrop's daily grids of
// the same run: each mean is the single-precision sum of the month's walked
// days in day order, divided by their count, undefined where a day is.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace crop::test {
namespace {

namespace fs = std::filesystem;

// Taken from the DAYCROP_PATH and MONTHCROP_PATH macros; RunProgram gets each run's working
// directory as its last argument.
const std::string Daycrop = DAYCROP_PATH;
const std::string Monthcrop = MONTHCROP_PATH;

constexpr float DailyUndef = -9999.0f;  // the sample run's undefined value
// What monthcrop writes at a point that is undefined on any walked day of the month, in place of
// the daily -9999.0.
constexpr float MonthlyUndef = -9999000.0f;
// The variables MakeRun selects; each gets one descriptor and one grid per month of the case.
const std::vector<std::string> Codes{"PREC", "TP2M", "MXTP", "GHFL", "TEMP", "UMES"};

// One month of a case, with the first and last day walked in it.
struct Month {
    std::string Stamp;  // YYYYMM
    int FirstDay;
    int LastDay;
};

struct PeriodCase {
    std::string Name;
    std::string Calendar;  // samplerun's: gregorian or 360
    std::string From, To;
    std::vector<Month> Months;
    // In the last two cases the axis starts on the first of the From month, in the others on the
    // From day itself.
    std::string Tdef;  // the descriptors' TDEF line
};

void PrintTo(const PeriodCase& c, std::ostream* out) {
    *out << c.Name;
}

// Calendar360 walks 30 days in February and March alike; LeapFebruary walks 29.
const PeriodCase PeriodCases[] = {
    {"ThirtyOneDayMonth",
     "gregorian",
     "20050101",
     "20050131",
     {{"200501", 1, 31}},
     "TDEF     1 LINEAR 01Jan2005 1mo"},
    {"FifteenthOfJanuaryToTenthOfMarch",
     "gregorian",
     "20050115",
     "20050310",
     {{"200501", 15, 31}, {"200502", 1, 28}, {"200503", 1, 10}},
     "TDEF     3 LINEAR 15Jan2005 1mo"},
    {"InsideOneMonth",
     "gregorian",
     "20110510",
     "20110520",
     {{"201105", 10, 20}},
     "TDEF     1 LINEAR 10May2011 1mo"},
    {"LeapFebruary",
     "gregorian",
     "20040201",
     "20040229",
     {{"200402", 1, 29}},
     "TDEF     1 LINEAR 01Feb2004 1mo"},
    {"Calendar360",
     "360",
     "20050201",
     "20050330",
     {{"200502", 1, 30}, {"200503", 1, 30}},
     "TDEF     2 LINEAR 01Feb2005 1mo"},
    {"LastOfJanuaryToFirstOfMarchStartsTheAxisOnTheFirst",
     "gregorian",
     "20100131",
     "20100301",
     {{"201001", 31, 31}, {"201002", 1, 28}, {"201003", 1, 1}},
     "TDEF     3 LINEAR 01Jan2010 1mo"},
    {"AcrossTheYearEnd",
     "gregorian",
     "20041230",
     "20050102",
     {{"200412", 30, 31}, {"200501", 1, 2}},
     "TDEF     2 LINEAR 01Dec2004 1mo"},
};

// `text` as a whole line of a file.
std::string WholeLine(const std::string& text) {
    // A newline on both sides, so that a search matches the text only as a complete line of the
    // file and not as part of a longer one.
    std::string line(1, '\n');
    line += text;
    line += '\n';
    return line;
}

// The sample run of `c`, and an InputFile.txt for it in `work` whose outputs
// go to work/out; a mask file excludes two points.
void MakeRun(const ScratchDir& dir, const PeriodCase& c, const std::string& work) {
    // Made before samplerun runs, since samplerun is given work/InputFile.txt as a path relative
    // to `dir`.
    fs::create_directories(dir / work);
    // Each case calls this twice with the same `dir`, so the second call rewrites dir/run; both
    // programs then read that one run through their symlinks, so the comparison holds whatever
    // each call writes. The output directory is absolute, so it does not depend on the working
    // directory a program runs in.
    const ProgramResult made = RunProgram(SAMPLERUN_PATH,
                                          {"--dir",
                                           "run",
                                           "--label",
                                           "r_",
                                           "--run-start",
                                           c.From + "00",
                                           "--from",
                                           c.From,
                                           "--to",
                                           c.To,
                                           "--nx",
                                           "5",
                                           "--ny",
                                           "4",
                                           "--calendar",
                                           c.Calendar,
                                           "--undef-fraction",
                                           "0.002",
                                           "--negative-fraction",
                                           "0.05",
                                           "--input-file",
                                           work + "/InputFile.txt",
                                           "--output",
                                           fs::absolute(dir / work / "out").string(),
                                           "--output-label",
                                           "L",
                                           "--crop",
                                           "2,5,2,4",
                                           "--select",
                                           "PREC,TP2M,MXTP,GHFL,TEMP,UMES",
                                           "--levels",
                                           "850,200",
                                           "--make-output-dirs"},
                                          dir.Path());
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;
    // The run directory is named relative to the scratch directory.
    const std::string input = ReadBytes(dir / work / "InputFile.txt");
    // The run directory in InputFile.txt is relative, so the programs find it only through the
    // work/run symlinks made by the test.
    ASSERT_NE(input.find("(run "), std::string::npos);
    // A 5 x 4 grid: points 6 and 13 get -1.0, the value that excludes a point, and the other 18
    // stay 1.0.
    std::vector<float> mask(20, 1.0f);
    mask[6] = -1.0f;
    mask[13] = -1.0f;
    WriteFloats(dir / "mask.bin", mask);
}

class MonthcropPeriods : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(MonthcropPeriods, MeansOfTheWalkedDaysOfEveryMonth) {
    const PeriodCase& c = GetParam();
    ScratchDir dir;
    MakeRun(dir, c, "daily");
    MakeRun(dir, c, "monthly");
    // The programs run inside daily and monthly, where the relative run directory must point back
    // to the one dir/run.
    fs::create_symlink(fs::absolute(dir / "run"), dir / "daily/run");
    fs::create_symlink(fs::absolute(dir / "run"), dir / "monthly/run");
    const std::vector<std::string> mask{(dir / "mask.bin").string()};
    // The mask path is the only argument; both programs read the same run and the same mask.
    const ProgramResult daily = RunProgram(Daycrop, mask, dir / "daily");
    ASSERT_EQ(daily.Status, 0) << daily.Out << daily.Err;
    const ProgramResult monthly = RunProgram(Monthcrop, mask, dir / "monthly");
    ASSERT_EQ(monthly.Status, 0) << monthly.Out << monthly.Err;
    EXPECT_EQ(monthly.Err, "");

    std::set<std::string> expectedFiles;
    int defined = 0;
    int undefined = 0;
    for (const std::string& code : Codes) {
        expectedFiles.insert(code + "/L_" + code + "_template.ctl");
        for (const Month& month : c.Months) {
            const std::string name = code + "/L_" + code + "_" + month.Stamp + ".bin";
            expectedFiles.insert(name);
            // Rebuilt per month, in single precision and in day order, the way monthcrop must sum;
            // resizing on the first day takes the grid size from the daily file itself.
            std::vector<float> sum;
            std::vector<bool> undefinedAt;
            for (int day = month.FirstDay; day <= month.LastDay; ++day) {
                const std::vector<float> values =
                    ReadFloats(dir / "daily/out" / code /
                               ("L_" + code + "_" + month.Stamp + TwoDigits(day) + ".bin"));
                sum.resize(values.size(), 0.0f);
                undefinedAt.resize(values.size(), false);
                for (std::size_t i = 0; i < values.size(); ++i) {
                    // Once a day is undefined at a point, the point stays undefined for the rest
                    // of the month; its value still enters the sum, but the sum is then not used.
                    undefinedAt[i] = undefinedAt[i] || values[i] == DailyUndef;
                    sum[i] = sum[i] + values[i];
                }
            }
            // The walked days alone, for example 15 to 31 January gives 17.
            const auto days = static_cast<float>(month.LastDay - month.FirstDay + 1);
            std::vector<float> expected(sum.size());
            for (std::size_t i = 0; i < sum.size(); ++i) {
                expected[i] = undefinedAt[i] ? MonthlyUndef : sum[i] / days;
                // Tallied over every code and month, for the two checks at the end.
                ++(undefinedAt[i] ? undefined : defined);
            }
            // The monthly grid must match the expected means exactly, undefined points included.
            EXPECT_EQ(Bits(ReadFloats(dir / "monthly/out" / name)), Bits(expected)) << name;
        }
        const std::string descriptor =
            ReadBytes(dir / "monthly/out" / code / ("L_" + code + "_template.ctl"));
        // The UNDEF line, the comment line and OPTIONS TEMPLATE must follow each other in this
        // order.
        EXPECT_NE(descriptor.find("\nUNDEF  -9999000.000\n* MEDIAS MENSAIS DE VALORES DIARIOS\n"
                                  "OPTIONS TEMPLATE\n"),
                  std::string::npos)
            << descriptor;
        // The TDEF line of the case must appear as a complete line of the descriptor.
        EXPECT_NE(descriptor.find(WholeLine(c.Tdef)), std::string::npos) << descriptor;
    }
    // Nothing besides the descriptors and the grids of the listed months may be written.
    EXPECT_EQ(Paths(ReadTree(dir / "monthly/out")), expectedFiles);
    // The run holds both kinds of point, masked ones among the undefined.
    EXPECT_GT(defined, 0);
    // Holds only if the undefined fraction or the two masked points leave at least one monthly
    // point undefined.
    EXPECT_GT(undefined, 0);
}

INSTANTIATE_TEST_SUITE_P(Periods, MonthcropPeriods, ::testing::ValuesIn(PeriodCases),
                         [](const auto& info) { return info.param.Name; });

// The report printed when a descriptor cannot be created; this header has two spaces after "#",
// unlike the grid report.
std::string DescriptorExists(const std::string& name) {
    return FileMessage(
        "ERR #  IMPOSSIVEL CRIAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS "
        "PERMISSOES DO DIRETORIO:",
        name);
}

// The report printed when one of the run's files is absent.
std::string RunFileMissing(const std::string& name) {
    return FileMessage("ERR # IMPOSSIVEL ENCONTRAR/LER O SEGUINTE ARQUIVO DA RODADA:", name);
}

// 30 January to 2 February 2005 of a 3 x 2 grid, PREC and TEMP at 500 hPa,
// the 18 h level file of the 31st and the 06 h surface file of the 1st missing.
void MakeTwoMonthRun(const ScratchDir& dir, const std::vector<std::string>& more = {}) {
    // A 3 x 2 grid with no crop, so each output grid has 6 points; 30 January to 2 February 2005
    // spans two months.
    std::vector<std::string> args{"--dir",
                                  "run",
                                  "--label",
                                  "r_",
                                  "--run-start",
                                  "2005013000",
                                  "--from",
                                  "20050130",
                                  "--to",
                                  "20050202",
                                  "--nx",
                                  "3",
                                  "--ny",
                                  "2",
                                  "--input-file",
                                  "InputFile.txt",
                                  "--output",
                                  "out",
                                  "--output-label",
                                  "L",
                                  "--select",
                                  "PREC,TEMP",
                                  "--levels",
                                  "500",
                                  "--make-output-dirs"};
    // Extra samplerun options, such as --missing, are passed on unchanged.
    args.insert(args.end(), more.begin(), more.end());
    const ProgramResult made = RunProgram(SAMPLERUN_PATH, args, dir.Path());
    ASSERT_EQ(made.Status, 0) << made.Out << made.Err;
}

// The two programs' descriptors share their names, their grids do not: the
// second program keeps the first one's descriptors and writes its own grids.
TEST(Monthcrop, AfterDaycropInTheSameOutputDirectory) {
    ScratchDir dir;
    // Each time is YYYYMMDDHH followed by _2D for a surface file or _3D for a level file.
    MakeTwoMonthRun(dir, {"--missing", "2005020106_2D,2005013118_3D"});
    // Daycrop runs with no mask argument and writes both descriptors before monthcrop starts.
    ASSERT_EQ(RunProgram(Daycrop, {}, dir.Path()).Status, 0);
    const std::string dailyPrec = ReadBytes(dir / "out/PREC/L_PREC_template.ctl");
    const std::string dailyTemp = ReadBytes(dir / "out/TEMP/L_TEMP_template.ctl");

    const ProgramResult result = RunProgram(Monthcrop, {}, dir.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Err, "");
    // Missing files are reported in day order, so the 31 January level file comes before the 1
    // February surface file. The two descriptor reports come last, because daycrop has already
    // created both descriptors.
    EXPECT_EQ(result.Out,
              Fixture("summary.monthcrop-two-months.txt") +
                  "\n   GERANDO DADOS MENSAIS. VERIFIQUE A SAIDA ...\n\n" +
                  RunFileMissing("run/3D/r_2005013000+2005013118_3D.bin") +
                  "\n   MSG # O CALCULO DAS VARIAVEIS DE NIVEL DO DIA 20050131 FOI FEITO COM 001 "
                  "HORARIOS A MENOS!\n\n" +
                  RunFileMissing("run/2D/r_2005013000+2005020106_2D.bin") +
                  "\n   MSG # O CALCULO DAS VARIAVEIS DE SUPERFICIE DO DIA 20050201 FOI FEITO COM "
                  "001 HORARIOS A MENOS:\n\n" +
                  DescriptorExists("out/PREC/L_PREC_template.ctl") +
                  DescriptorExists("out/TEMP/L_TEMP_template.ctl"));
    EXPECT_EQ(ReadBytes(dir / "out/PREC/L_PREC_template.ctl"), dailyPrec);
    EXPECT_EQ(ReadBytes(dir / "out/TEMP/L_TEMP_template.ctl"), dailyTemp);
    // One grid per month: PREC has one layer of 6 points, TEMP one level of 6 points, 24 bytes
    // each.
    for (const char* name : {"PREC/L_PREC_200501.bin", "PREC/L_PREC_200502.bin",
                             "TEMP/L_TEMP_200501.bin", "TEMP/L_TEMP_200502.bin"}) {
        EXPECT_EQ(fs::file_size(dir / "out" / name),
                  std::string(name).starts_with("PREC") ? 3u * 2u * 4u : 3u * 2u * 1u * 4u)
            << name;
    }
}

TEST(Monthcrop, BeforeDaycropInTheSameOutputDirectory) {
    ScratchDir dir;
    MakeTwoMonthRun(dir);
    ASSERT_EQ(RunProgram(Monthcrop, {}, dir.Path()).Status, 0);
    const std::string monthlyPrec = ReadBytes(dir / "out/PREC/L_PREC_template.ctl");
    // Daycrop still writes its daily grids, since their names differ from the monthly ones; only
    // the descriptors are reported.
    const ProgramResult result = RunProgram(Daycrop, {}, dir.Path());
    EXPECT_EQ(result.Status, 0);
    EXPECT_TRUE(result.Out.ends_with(DescriptorExists("out/PREC/L_PREC_template.ctl") +
                                     DescriptorExists("out/TEMP/L_TEMP_template.ctl")))
        << result.Out;
    EXPECT_EQ(ReadBytes(dir / "out/PREC/L_PREC_template.ctl"), monthlyPrec);
    EXPECT_TRUE(fs::exists(dir / "out/PREC/L_PREC_20050202.bin"));
    EXPECT_TRUE(fs::exists(dir / "out/TEMP/L_TEMP_20050130.bin"));
}

// A run that stops during a month has written no grid of that month.
TEST(Monthcrop, FatalStopDuringAMonthLeavesNoGridOfIt) {
    ScratchDir dir;
    MakeTwoMonthRun(dir);
    // Cutting the 12 h level file of 1 February to 10 bytes makes reading it fatal while February
    // is still open.
    fs::resize_file(dir / "run/3D/r_2005013000+2005020112_3D.bin", 10);
    const ProgramResult result = RunProgram(Monthcrop, {}, dir.Path());
    // The fatal stop ends with status 127 and names the short file on standard error.
    EXPECT_EQ(result.Status, 127);
    EXPECT_NE(result.Err.find("run/3D/r_2005013000+2005020112_3D.bin"), std::string::npos)
        << result.Err;
    // January was closed before the stop, so only its grids exist; February has no grid, and
    // neither variable has a descriptor.
    EXPECT_EQ(Paths(ReadTree(dir / "out")),
              (std::set<std::string>{"PREC/L_PREC_200501.bin", "TEMP/L_TEMP_200501.bin"}));
}

}  // namespace
}  // namespace crop::test
