/*
 * Tests the GrADS descriptor text and the writing of descriptor files. FormatReal, FormatInteger
 * and UndefField are checked field by field for width, rounding and overflow into asterisks.
 * DescriptorText is compared whole against worked examples built from ExampleConfig and
 * ExampleSelection, with variants for the monthly time axis, the 360-day calendar, ten levels,
 * single levels and fields that do not fit. WriteDescriptors runs in a scratch directory to check
 * that an existing descriptor is kept and reported, that missing sub-directories are reported in
 * selection order, and that nothing is written without periods or without splitting.
 */
#include "shared/descriptor_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "support/test_support.hpp"

namespace crop {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

constexpr std::string_view PrecDescription = "Precipitacao Total [mm/dia] (Acumulo Diario)";
constexpr std::string_view TempDescription = "Temperatura Absoluta [C] (Media Diaria)";
// Selection positions: PREC and TP2M are passed to MakeSelection as surface positions, TEMP as a
// level one.
constexpr int TempPosition = 42;
constexpr int PrecPosition = 11;
constexpr int Tp2mPosition = 3;

// The made-up run of the worked example: PREC and TEMP, 850, 500 and 200 hPa,
// window X 41-140, Y 24-103, start 15 March 2010, Gregorian, one descriptor
// per variable.
RunConfig ExampleConfig() {
    // Every field the descriptor draws on is set here, so the expected texts follow from it alone:
    // the crop X 41-140 gives XDEF 100, Y 24-103 gives YDEF 80.
    RunConfig config = test::MakeRunConfig();
    // Padded to 200 characters, yet absent from every expected text, because DSET names the grid
    // file relative to the descriptor with ^.
    config.OutputDirectory = test::Padded("/dados/saida", 200);
    // Fifty characters, of which only "ensaio" reaches the names: the trailing blanks are dropped.
    config.OutputLabel = "ensaio" + std::string(44, ' ');
    config.PointsX = 260;
    config.PointsY = 190;
    // The crop's first row 24 lies 23 steps of 0.05 north of -35, so -35 + 1.15 = -33.85; its
    // first column 41 lies 40 steps east of -70, so -70 + 2.00 = -68.00.
    config.FirstLatitude = -35.0f;
    config.FirstLongitude = -70.0f;
    config.UndefValue = -999.0f;
    // 15 March to 14 April: 31 days for the daily axis and two months for the monthly one.
    config.StartDate = {2010, 3, 15};
    config.EndDate = {2010, 4, 14};
    config.Crop = {41, 140, 24, 103};
    return config;
}

Selection ExampleSelection() {
    // Levels 3, 6 and 10 of the ten are written in ZDEF as 850, 500 and 200.
    return test::MakeSelection({PrecPosition}, {TempPosition}, {3, 6, 10});
}

// UNDEF takes a 13-character field with 3 decimals, YDEF and XDEF counts 4 columns, TDEF's count
// 5, and the surface variable has 0 levels.
constexpr std::string_view DailyPrec =
    "DSET ^ensaio_PREC_%y4%m2%d2.bin\n"
    "UNDEF      -999.000\n"
    "OPTIONS TEMPLATE\n"
    "YDEF   80 LINEAR    -33.85  0.05\n"
    "XDEF  100 LINEAR    -68.00  0.05\n"
    "ZDEF  3 LEVELS 850  500  200  \n"
    "TDEF    31 LINEAR 15Mar2010 1dy\n"
    "VARS 1\n"
    "PREC  0  99  Precipitacao Total [mm/dia] (Acumulo Diario)\n"
    "ENDVARS\n";

constexpr std::string_view DailyTemp =
    "DSET ^ensaio_TEMP_%y4%m2%d2.bin\n"
    "UNDEF      -999.000\n"
    "OPTIONS TEMPLATE\n"
    "YDEF   80 LINEAR    -33.85  0.05\n"
    "XDEF  100 LINEAR    -68.00  0.05\n"
    "ZDEF  3 LEVELS 850  500  200  \n"
    "TDEF    31 LINEAR 15Mar2010 1dy\n"
    "VARS 1\n"
    "TEMP   3  99  Temperatura Absoluta [C] (Media Diaria)\n"
    "ENDVARS\n";

// Unlike the daily text: a %y4%m2 template, its own UNDEF, a comment line after UNDEF, two periods
// and a 1mo step.
constexpr std::string_view MonthlyPrec =
    "DSET ^ensaio_PREC_%y4%m2.bin\n"
    "UNDEF  -9999000.000\n"
    "* MEDIAS MENSAIS DE VALORES DIARIOS\n"
    "OPTIONS TEMPLATE\n"
    "YDEF   80 LINEAR    -33.85  0.05\n"
    "XDEF  100 LINEAR    -68.00  0.05\n"
    "ZDEF  3 LEVELS 850  500  200  \n"
    "TDEF     2 LINEAR 15Mar2010 1mo\n"
    "VARS 1\n"
    "PREC  0  99  Precipitacao Total [mm/dia] (Acumulo Diario)\n"
    "ENDVARS\n";

constexpr std::string_view CreateError =
    "ERR #  IMPOSSIVEL CRIAR O ARQUIVO SEGUINTE, VERIFIQUE SE ELE JA EXISTE, OU AS PERMISSOES DO "
    "DIRETORIO:";

TEST(FormatReal, RoundsHalfAwayFromZeroOnTheExactValue) {
    struct Case {
        float Value;
        int Width, Decimals;
        std::string_view Expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Rounding works on the float's exact binary value: 2.675f is stored just below 2.675 and goes
    // down, while 0.125 is exact and goes away from zero. A result that rounds to zero loses its
    // minus sign; a value needing more than Width characters, NaN or an infinity fills the field
    // with asterisks.
    const Case cases[] = {
        {2.675f, 9, 2, "     2.67"},  // held slightly below 2.675
        {-26.125f, 9, 2, "   -26.13"},
        {0.125f, 9, 2, "     0.13"},  // a tie, which the C library would round to even
        {-0.125f, 9, 2, "    -0.13"},
        {-0.001f, 9, 2, "     0.00"},
        {-0.0f, 9, 2, "     0.00"},
        {-33.8499985f, 9, 2, "   -33.85"},
        {9.96875f, 5, 1, " 10.0"},  // the carry reaches a new digit
        {9.96875f, 3, 1, "***"},
        {-0.125f, 5, 2, "-0.13"},
        {-0.125f, 4, 2, "****"},  // the 0 before the point is never dropped
        {0.05f, 4, 2, "0.05"},
        {-999.0f, 13, 3, "     -999.000"},
        {-9999000.0f, 13, 3, " -9999000.000"},
        {-1.0e10f, 13, 3, "*************"},
        {std::nanf(""), 9, 2, "*********"},
        {inf, 9, 2, "*********"},
        {-inf, 13, 3, "*************"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatReal(c.Value, c.Width, c.Decimals), c.Expected)
            << c.Value << " in " << c.Width << "." << c.Decimals;
    }
}

// GrADS refuses an UNDEF field of asterisks: what does not fit three decimals
// in 13 characters is written in the shortest scientific form that reads back
// as the same float.
TEST(UndefField, FixedWhereItFitsShortestScientificElseAsterisksOnlyForNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    // -99999992.000 is exactly 13 characters and stays fixed; -100000000.000 needs 14, so the
    // scientific -1e+08 is right-aligned instead.
    const std::pair<float, std::string_view> cases[] = {
        {-9999000.0f, " -9999000.000"},
        {-9999.0f, "    -9999.000"},
        {0.0f, "        0.000"},
        {-99999992.0f, "-99999992.000"},  // 13 characters still fit
        {-100000000.0f, "       -1e+08"},
        {-9.99e8f, "    -9.99e+08"},
        {1.0e20f, "        1e+20"},
        {-1.0e10f, "       -1e+10"},
        {-1.2345678e20f, "-1.2345678e+20"},  // longer than the field: whole
        {std::nanf(""), "*************"},
        {-inf, "*************"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(UndefField(value), expected) << value;
        // Each finite expected field is also checked to read back with stof as the exact float it
        // came from.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::stof(std::string(expected)), value) << expected;
        }
    }
}

// A monthly axis cannot start on a day that a later month lacks.
TEST(DescriptorText, MonthlyTimeAxisStartsOnTheFirstAfterDay28) {
    struct Case {
        Date Start;
        const DescriptorVariant& Variant;
        std::string_view Tdef;
    };
    // Days 29 to 31 start the monthly axis on the 1st, so 31 January becomes 01Jan2010; the 28th
    // is kept, and the daily axis keeps the 31st.
    const Case cases[] = {
        {{2010, 1, 31}, MonthlyDescriptor, "TDEF     2 LINEAR 01Jan2010 1mo"},
        {{2010, 1, 29}, MonthlyDescriptor, "TDEF     2 LINEAR 01Jan2010 1mo"},
        {{2010, 2, 28}, MonthlyDescriptor, "TDEF     2 LINEAR 28Feb2010 1mo"},
        {{2010, 3, 15}, MonthlyDescriptor, "TDEF     2 LINEAR 15Mar2010 1mo"},
        {{2010, 1, 31}, DailyDescriptor, "TDEF     2 LINEAR 31Jan2010 1dy"},
    };
    for (const Case& c : cases) {
        RunConfig config = ExampleConfig();
        config.StartDate = c.Start;
        // Two periods, so each TDEF line carries a count of 2.
        const std::string text = DescriptorText(config, ExampleSelection(), c.Variant, -9999000.0f,
                                                2, "PREC", PrecDescription, "  0  99  ");
        std::string line(c.Tdef);
        line += '\n';
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

TEST(FormatInteger, RightAlignsZeroFillsAndStarsWhatDoesNotFit) {
    struct Case {
        int64_t Value;
        int Width, Digits;
        std::string_view Expected;
    };
    // Digits is the least number of digits, zero-filled: 999 with 4 gives 0999. The sign counts
    // toward Width, so -5 with 4 digits needs five characters and turns into asterisks, as 10000
    // does in 4.
    const Case cases[] = {
        {80, 4, 1, "  80"}, {9999, 4, 1, "9999"}, {10000, 4, 1, "****"},  {999, 4, 4, "0999"},
        {5, 2, 2, "05"},    {31, 2, 2, "31"},     {99999, 5, 1, "99999"}, {100000, 5, 1, "*****"},
        {-5, 4, 1, "  -5"}, {-999, 4, 1, "-999"}, {-1000, 4, 1, "****"},  {-5, 4, 4, "****"},
        {0, 2, 1, " 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatInteger(c.Value, c.Width, c.Digits), c.Expected)
            << c.Value << " in " << c.Width << " with " << c.Digits << " digits";
    }
}

TEST(DescriptorText, WorkedExamples) {
    struct Case {
        const char* What;
        const DescriptorVariant& Variant;
        float Undef;
        int32_t Periods;
        std::string_view Code, Description, LevelsAndUnits, Expected;
    };
    // The code, description and levels field are passed in directly, so each expected text checks
    // the layout around them.
    const Case cases[] = {
        {"daily PREC", DailyDescriptor, -999.0f, 31, "PREC", PrecDescription, "  0  99  ",
         DailyPrec},
        {"daily TEMP", DailyDescriptor, -999.0f, 31, "TEMP", TempDescription, "   3  99  ",
         DailyTemp},
        {"monthly PREC", MonthlyDescriptor, -9999000.0f, 2, "PREC", PrecDescription, "  0  99  ",
         MonthlyPrec},
    };
    const RunConfig config = ExampleConfig();
    const Selection selection = ExampleSelection();
    for (const Case& c : cases) {
        EXPECT_EQ(DescriptorText(config, selection, c.Variant, c.Undef, c.Periods, c.Code,
                                 c.Description, c.LevelsAndUnits),
                  c.Expected)
            << c.What;
    }
}

TEST(DescriptorText, CalendarOptionOnlyInTheDailyVariant) {
    // A 360-day run: the daily descriptor adds 360_day_calendar to its OPTIONS line, while the
    // monthly one stays exactly MonthlyPrec.
    RunConfig config = ExampleConfig();
    config.GregorianCalendar = false;
    config.Calendar360 = true;
    const Selection selection = ExampleSelection();

    std::string daily(DailyPrec);
    // 17 is the length of "OPTIONS TEMPLATE\n", the line being replaced.
    daily.replace(daily.find("OPTIONS TEMPLATE\n"), 17, "OPTIONS TEMPLATE 360_day_calendar\n");
    EXPECT_EQ(DescriptorText(config, selection, DailyDescriptor, -999.0f, 31, "PREC",
                             PrecDescription, "  0  99  "),
              daily);
    EXPECT_EQ(DescriptorText(config, selection, MonthlyDescriptor, -9999000.0f, 2, "PREC",
                             PrecDescription, "  0  99  "),
              MonthlyPrec);
}

TEST(DescriptorText, TenLevelsAddAnEmptyLineAfterZdef) {
    const RunConfig config = ExampleConfig();
    // Each level name takes five columns, left-aligned; with ten of them an empty line follows
    // ZDEF, and 10 fills ZDEF's two-column count.
    const Selection selection =
        test::MakeSelection({PrecPosition}, {TempPosition}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

    // The variable line's field of ten levels: two blanks, "10", "  99  ".
    EXPECT_EQ(DescriptorText(config, selection, DailyDescriptor, -999.0f, 31, "TEMP",
                             TempDescription, "  10  99  "),
              "DSET ^ensaio_TEMP_%y4%m2%d2.bin\n"
              "UNDEF      -999.000\n"
              "OPTIONS TEMPLATE\n"
              "YDEF   80 LINEAR    -33.85  0.05\n"
              "XDEF  100 LINEAR    -68.00  0.05\n"
              "ZDEF 10 LEVELS 1000 925  850  750  650  500  350  300  250  200  \n"
              "\n"
              "TDEF    31 LINEAR 15Mar2010 1dy\n"
              "VARS 1\n"
              "TEMP  10  99  Temperatura Absoluta [C] (Media Diaria)\n"
              "ENDVARS\n");
}

TEST(DescriptorText, SingleLevelEndsWithTheBlanksOfItsName) {
    const struct {
        int32_t Level;
        std::string ZdefLine;
    } cases[] = {
        {1, "\nZDEF  1 LEVELS 1000 \nTDEF "},
        {6, "\nZDEF  1 LEVELS 500  \nTDEF "},
    };
    // The ZDEF line ends with the last name's padding: 1000 leaves one blank, 500 two.
    const RunConfig config = ExampleConfig();
    for (const auto& c : cases) {
        const Selection selection = test::MakeSelection({PrecPosition}, {TempPosition}, {c.Level});
        const std::string text = DescriptorText(config, selection, DailyDescriptor, -999.0f, 31,
                                                "PREC", PrecDescription, "  0  99  ");
        EXPECT_NE(text.find(c.ZdefLine), std::string::npos) << text;
    }
}

TEST(LevelVarsFormat, CountStandsRightAlignedInTwoColumns) {
    // The count's two columns follow two blanks, so 1 to 3 get three leading blanks and 10 gets
    // two.
    EXPECT_EQ(LevelVarsFormat(1), "   1  99  ");
    EXPECT_EQ(LevelVarsFormat(2), "   2  99  ");
    EXPECT_EQ(LevelVarsFormat(3), "   3  99  ");
    EXPECT_EQ(LevelVarsFormat(10), "  10  99  ");
}

TEST(DescriptorText, FieldsThatDoNotFitAndSmallFields) {
    RunConfig config = ExampleConfig();
    // A crop 10000 points wide overflows XDEF's four columns while a height of 1 fits; -0.001
    // rounds to 0.00 without its sign, year 999 is zero-filled to 0999, an all-blank label leaves
    // only "_PREC" after ^, -1e10 takes the scientific UNDEF form, and 100000 periods overflow
    // TDEF's five columns.
    config.PointsX = 20000;
    config.Crop = {1, 10000, 1, 1};  // W 10000, H 1
    config.FirstLatitude = -0.001f;
    config.StartDate = {999, 1, 5};
    config.OutputLabel = std::string(50, ' ');
    const std::string text = DescriptorText(config, ExampleSelection(), DailyDescriptor, -1.0e10f,
                                            100000, "PREC", PrecDescription, "  0  99  ");
    EXPECT_EQ(text,
              "DSET ^_PREC_%y4%m2%d2.bin\n"
              "UNDEF        -1e+10\n"
              "OPTIONS TEMPLATE\n"
              "YDEF    1 LINEAR      0.00  0.05\n"
              "XDEF **** LINEAR    -70.00  0.05\n"
              "ZDEF  3 LEVELS 850  500  200  \n"
              "TDEF ***** LINEAR 05Jan0999 1dy\n"
              "VARS 1\n"
              "PREC  0  99  Precipitacao Total [mm/dia] (Acumulo Diario)\n"
              "ENDVARS\n");

    // A five-digit year overflows the date's four year columns, while day and month still show.
    config.StartDate = {10000, 12, 31};
    EXPECT_NE(DescriptorText(config, ExampleSelection(), DailyDescriptor, -999.0f, 1, "PREC",
                             PrecDescription, "  0  99  ")
                  .find("\nTDEF     1 LINEAR 31Dec**** 1dy\n"),
              std::string::npos);
}

// The files of a run with TP2M, PREC and TEMP, written under `dir`.
struct DescriptorRun {
    RunConfig Config = ExampleConfig();
    // TP2M and PREC at the surface and TEMP on three levels: three descriptors, each in the
    // sub-directory named by its code.
    Selection Chosen =
        test::MakeSelection({Tp2mPosition, PrecPosition}, {TempPosition}, {3, 6, 10});

    // Only the output directory changes; DSET is relative, so the texts still match the example's.
    explicit DescriptorRun(const ScratchDir& dir) { Config.OutputDirectory = dir.Path().string(); }
    // The label appears without its trailing blanks, as "ensaio".
    std::string Name(std::string_view code) const {
        return Config.OutputDirectory + "/" + std::string(code) + "/ensaio_" + std::string(code) +
               "_template.ctl";
    }
};

TEST(WriteDescriptors, ExistingDescriptorKeepsItsBytesAndTheOthersAreWritten) {
    ScratchDir dir;
    const DescriptorRun run(dir);
    for (const char* code : {"TP2M", "PREC", "TEMP"}) {
        fs::create_directory(dir / code);
    }
    // A descriptor from an earlier run: it must be reported with CreateError and left as it is,
    // while TP2M and TEMP are still written.
    WriteBytes(run.Name("PREC"), "earlier run\n");
    std::ostringstream out;

    WriteDescriptors(run.Config, run.Chosen, DailyDescriptor, -999.0f, 31, out);

    EXPECT_EQ(out.str(), test::FileMessage(CreateError, run.Name("PREC")));
    EXPECT_EQ(ReadBytes(run.Name("PREC")), "earlier run\n");
    EXPECT_EQ(ReadBytes(run.Name("TEMP")), DailyTemp);
    // TP2M's code and description are not passed in here; its variable line shows they come from
    // its position.
    EXPECT_NE(ReadBytes(run.Name("TP2M"))
                  .find("\nTP2M  0  99  Temperatura a 2 m da Superficie [C] (Media Diaria)\n"),
              std::string::npos);
}

TEST(WriteDescriptors, MissingSubDirectoriesAreReportedInSelectionOrder) {
    ScratchDir dir;
    const DescriptorRun run(dir);
    // Only PREC's sub-directory exists: no directory is created, TP2M then TEMP are reported,
    // surface before level as in the selection, and PREC is still written.
    fs::create_directory(dir / "PREC");
    std::ostringstream out;

    WriteDescriptors(run.Config, run.Chosen, MonthlyDescriptor, -9999000.0f, 2, out);

    EXPECT_EQ(out.str(), test::FileMessage(CreateError, run.Name("TP2M")) +
                             test::FileMessage(CreateError, run.Name("TEMP")));
    EXPECT_EQ(ReadBytes(run.Name("PREC")), MonthlyPrec);
    EXPECT_FALSE(fs::exists(dir / "TP2M"));
    EXPECT_FALSE(fs::exists(dir / "TEMP"));
}

TEST(WriteDescriptors, NothingWithoutAPeriodOrWithoutSplitting) {
    const struct {
        int32_t Periods;
        bool Split;
    } cases[] = {{0, true}, {31, false}};
    for (const auto& c : cases) {
        ScratchDir dir;
        DescriptorRun run(dir);
        run.Config.SplitByVariable = c.Split;
        for (const char* code : {"TP2M", "PREC", "TEMP"}) {
            fs::create_directory(dir / code);
        }
        std::ostringstream out;

        WriteDescriptors(run.Config, run.Chosen, DailyDescriptor, -999.0f, c.Periods, out);

        EXPECT_EQ(out.str(), "");
        for (const char* code : {"TP2M", "PREC", "TEMP"}) {
            EXPECT_TRUE(fs::is_empty(dir / code)) << code << " with " << c.Periods;
        }
    }
}

}  // namespace
}  // namespace crop
