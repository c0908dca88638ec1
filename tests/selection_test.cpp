/*
 * Tests the run-configuration checks and the variable and level selection that follows them. The
 * ValidationOrder suite applies one change per case to a fresh ValidConfig and calls
 * ValidateRunConfig. It expects either a pass with empty output or exactly one framed message, so
 * cases holding two faults fix which check runs first. Further tests read the calendar kind, name
 * and date stamps that validation leaves in CalendarState. The SelectionRules suite validates
 * first, passes that CalendarState on to SelectVariablesAndLevels, then compares the printed
 * summary with a fixture, and checks the index lists, codes, level names, counts and the rewritten
 * selection flags.
 */
#include "shared/selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shared/summary.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

// Reported for a zero, out-of-grid or reversed crop start, and also for a point count of zero or
// below (PointsXZero, PointsYNegative). Every message is compared byte for byte, double blanks
// after the hash included.
constexpr const char* kCropFirst =
    "ERR #  O PONTO INICIAL DO RECORTE NAO PODE SER MENOR QUE 1, MAIOR QUE O PONTO FINAL OU O "
    "NUMERO TOTAL DE PONTOS DECLARADO.";
// Reported only when a crop end passes the declared point count and every earlier crop check
// passed.
constexpr const char* kCropLast =
    "ERR #  O PONTO FINAL DO RECORTE NAO PODE SER MAIOR QUE O NUMERO TOTAL DE PONTOS DECLARADO.";
constexpr const char* kDateOrder =
    "ERR #  A DATA INICIAL DA EXTRACAO NAO PODE SER POSTERIOR A DATA FINAL.";
// Only the day part of the run start takes part: the hour never changes the outcome
// (StartOnRunStartDayWhateverTheHour).
constexpr const char* kRunStart =
    "ERR #  A DATA INICIAL E/OU FINAL DA MEDIA NAO PODE ANTECEDER A DATA DE INICIO DA RODADA.";
constexpr const char* kCalendar =
    "ERR # NENHUM TIPO DE CALENDARIO SELECIONADO. ESCOLHA AO MENOS UM.";
constexpr const char* kValidity = "ERR # DATA INICIAL E/OU FINAL INVALIDA(S).";
constexpr const char* kNoVariable =
    "ERR #  NENHUMA VARIAVEL SELECIONADA. ESCOLHA AO MENOS UMA VARIAVEL.";

// A 4 x 3 grid cut whole, January 2005 of a run that started in 2000, PREC.
RunConfig ValidConfig() {
    RunConfig config = test::MakeRunConfig();
    // The fourth field is the hour, which shows up as the last two digits of RunStartStamp.
    config.RunStart = {2000, 1, 1, 0};
    // Day 31 makes Day31Calendar360 fail once the 360-day calendar is chosen, with no other
    // change.
    config.EndDate = {2005, 1, 31};
    return config;
}

// One validation case: its name becomes the test name, Change edits a fresh ValidConfig, and Error
// is the single message expected.
struct ValidationCase {
    const char* Name;
    std::function<void(RunConfig&)> Change;
    const char* Error;  // nullptr: the configuration passes
};

// Cases with two faults (XReportedBeforeY, NoCalendarWithInvalidDay, StartMonth13SortsAfterEnd)
// pin the order of the checks: crop, date order and run start, calendar, validity, variables.
const ValidationCase kValidationCases[] = {
    {"Valid", [](RunConfig&) {}, nullptr},
    // Crop window, X before Y, first point before last point.
    {"CropFirstXZero", [](RunConfig& c) { c.Crop.CropFirstX = 0; }, kCropFirst},
    {"CropFirstXBeyondGrid",
     [](RunConfig& c) {
         // The fields run first X, last X, first Y, last Y. First X = 5 passes the 4 columns, and
         // last X = 5 does too, yet only kCropFirst is printed, so the first-point test runs
         // before the last-point test.
         c.Crop = {5, 5, 1, 3};
     },
     kCropFirst},
    {"CropFirstXAfterLastX",
     [](RunConfig& c) {
         c.Crop = {3, 2, 1, 3};
     },
     kCropFirst},
    {"CropLastXBeyondGrid", [](RunConfig& c) { c.Crop.CropLastX = 5; }, kCropLast},
    {"PointsXZero", [](RunConfig& c) { c.PointsX = 0; }, kCropFirst},
    {"CropFirstYZero", [](RunConfig& c) { c.Crop.CropFirstY = 0; }, kCropFirst},
    {"CropFirstYAfterLastY",
     [](RunConfig& c) {
         // X spans the whole grid, so only the reversed Y pair (3 after 2) can fail.
         c.Crop = {1, 4, 3, 2};
     },
     kCropFirst},
    {"CropLastYBeyondGrid", [](RunConfig& c) { c.Crop.CropLastY = 4; }, kCropLast},
    {"PointsYNegative", [](RunConfig& c) { c.PointsY = -1; }, kCropFirst},
    {"XReportedBeforeY",
     [](RunConfig& c) {
         // A bad last X still beats a zero first Y, so every X check runs before any Y check.
         c.Crop.CropLastX = 5;
         c.Crop.CropFirstY = 0;
     },
     kCropLast},
    {"OneColumnOneRowAtTheGridEdge",
     [](RunConfig& c) {
         // Bounds are inclusive: column 4 of 4 and row 3 of 3 pass.
         c.Crop = {4, 4, 3, 3};
     },
     nullptr},
    // Date order and run start, compared as texts.
    {"EndBeforeStart",
     [](RunConfig& c) {
         // The start is 1 January 2005, so an end of 31 December 2004 falls before it.
         c.EndDate = {2004, 12, 31};
     },
     kDateOrder},
    {"OneDayPeriod", [](RunConfig& c) { c.EndDate = c.StartDate; }, nullptr},
    {"StartMonth13SortsAfterEnd",
     [](RunConfig& c) {
         // As texts, "20051301" sorts after "20051231", so the order check fires before validity
         // can reject month 13.
         c.StartDate = {2005, 13, 1};
         c.EndDate = {2005, 12, 31};
     },
     kDateOrder},
    {"StartBeforeRunStartDay",
     [](RunConfig& c) {
         c.RunStart = {2005, 1, 2, 0};
     },
     kRunStart},
    {"StartOnRunStartDayWhateverTheHour",
     [](RunConfig& c) {
         c.RunStart = {2005, 1, 1, 18};
     },
     nullptr},
    {"NegativeStartMonthSortsBeforeDigits",
     [](RunConfig& c) {
         c.RunStart = {2005, 1, 1, 0};
         // The minus sign of month -1 sorts before any digit, so the start text falls before the
         // run-start text and kRunStart is reported first.
         c.StartDate = {2005, -1, 1};
     },
     kRunStart},
    // Calendar choice before the date validity.
    {"NoCalendar", [](RunConfig& c) { c.GregorianCalendar = false; }, kCalendar},
    {"NoCalendarWithInvalidDay",
     [](RunConfig& c) {
         c.GregorianCalendar = false;
         // Day 32 would fail validity, but the missing calendar is reported first.
         c.EndDate.Day = 32;
     },
     kCalendar},
    {"Calendar360Alone",
     [](RunConfig& c) {
         c.GregorianCalendar = false;
         c.Calendar360 = true;
         // Day 30 keeps the end date valid in the 360-day calendar.
         c.EndDate.Day = 30;
     },
     nullptr},
    // The eight validity tests.
    {"EndDayZero",
     [](RunConfig& c) {
         c.EndDate = {2005, 2, 0};
     },
     kValidity},
    {"EndMonth13",
     [](RunConfig& c) {
         c.EndDate = {2005, 13, 1};
     },
     kValidity},
    {"EndMonthZero",
     [](RunConfig& c) {
         // Year 2006 keeps "20060001" after the start text, so only the validity check can catch
         // month 0.
         c.EndDate = {2006, 0, 1};
     },
     kValidity},
    {"StartMonthZero",
     [](RunConfig& c) {
         // "20050001" still sorts after the run start (2000) and before the end, so only validity
         // rejects it.
         c.StartDate = {2005, 0, 1};
     },
     kValidity},
    {"StartMonth13",
     [](RunConfig& c) {
         c.StartDate = {2005, 13, 1};
         // End moved to 2006 so "20051301" sorts before "20060101" and the order check passes.
         c.EndDate = {2006, 1, 1};
     },
     kValidity},
    {"StartDayZero",
     [](RunConfig& c) {
         c.StartDate = {2005, 1, 0};
     },
     kValidity},
    {"StartDay32",
     [](RunConfig& c) {
         c.StartDate = {2005, 1, 32};
         // End moved to February so "20050132" sorts before "20050201".
         c.EndDate = {2005, 2, 1};
     },
     kValidity},
    {"EndApril31",
     [](RunConfig& c) {
         c.EndDate = {2005, 4, 31};
     },
     kValidity},
    {"StartApril31",
     [](RunConfig& c) {
         c.StartDate = {2005, 4, 31};
         // End moved to May so that only validity can reject 31 April.
         c.EndDate = {2005, 5, 1};
     },
     kValidity},
    {"Feb29LeapYear",
     [](RunConfig& c) {
         c.StartDate = {2004, 2, 29};
         c.EndDate = {2004, 3, 1};
     },
     nullptr},
    {"Feb29Year2000",
     [](RunConfig& c) {
         // 2000 is divisible by 400 and so is leap. The start is set afterwards to equal the end,
         // keeping the order valid.
         c.EndDate = {2000, 2, 29};
         c.StartDate = c.EndDate;
     },
     nullptr},
    {"Feb29CommonYear",
     [](RunConfig& c) {
         c.EndDate = {2005, 2, 29};
     },
     kValidity},
    {"Feb29Year2100",
     [](RunConfig& c) {
         // 2100 is divisible by 100 but not by 400, so it is a common year.
         c.StartDate = {2100, 2, 29};
         c.EndDate = {2100, 3, 1};
     },
     kValidity},
    {"Feb30Gregorian",
     [](RunConfig& c) {
         // Even in the leap year 2004, February has no day 30 in the Gregorian calendar.
         c.EndDate = {2004, 2, 30};
         c.StartDate = c.EndDate;
     },
     kValidity},
    {"Feb30Calendar360",
     [](RunConfig& c) {
         c.GregorianCalendar = false;
         c.Calendar360 = true;
         c.StartDate = {2005, 2, 30};
         // The 360-day calendar accepts day 30 in every month, February included.
         c.EndDate = {2005, 2, 30};
     },
     nullptr},
    {"Day31Calendar360",
     [](RunConfig& c) {
         c.GregorianCalendar = false;
         c.Calendar360 = true;
     },
     kValidity},
    // At least one variable.
    {"NoVariable", [](RunConfig& c) { c.VariableSelected.fill(false); }, kNoVariable},
    {"AllSurfaceFlagAlone",
     [](RunConfig& c) {
         c.VariableSelected.fill(false);
         // The all-surface flag counts as a selected variable on its own.
         c.AllSurfaceVariables = true;
     },
     nullptr},
    {"AllLevelVariablesFlagAlone",
     [](RunConfig& c) {
         c.VariableSelected.fill(false);
         c.AllLevelVariables = true;
     },
     nullptr},
    {"OneLevelVariable",
     [](RunConfig& c) {
         c.VariableSelected.fill(false);
         // Index 44 is catalogue position 45, the last level variable.
         c.VariableSelected[44] = true;  // UMES
     },
     nullptr},
};

// Lets gtest print a case by its name rather than its raw bytes in failure messages.
void PrintTo(const ValidationCase& c, std::ostream* os) {
    *os << c.Name;
}

class ValidationOrder : public testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationOrder, FirstFailingCheckIsTheOneReported) {
    RunConfig config = ValidConfig();
    GetParam().Change(config);
    CalendarState calendar;
    std::ostringstream out;
    const bool passed = ValidateRunConfig(config, calendar, out);
    const char* error = GetParam().Error;
    EXPECT_EQ(passed, error == nullptr);
    // A failure prints a newline, three blanks, the message and two newlines, and nothing else.
    EXPECT_EQ(out.str(), error == nullptr ? std::string() : "\n   " + std::string(error) + "\n\n");
}

// Case names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Validation, ValidationOrder, testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// When both calendar flags are set, the Gregorian calendar wins and the 360-day flag is cleared.
TEST(Validation, SettlesTheCalendarAndTheStamps) {
    const struct {
        bool Gregorian, Calendar360;
        const char* Name;
        CalendarKind Kind;
    } cases[] = {
        {true, false, "CALENDARIO GREGORIANO", CalendarKind::Gregorian},
        {true, true, "CALENDARIO GREGORIANO", CalendarKind::Gregorian},
        {false, true, "CALENDARIO 360 DIAS  ", CalendarKind::Days360},
    };
    for (const auto& c : cases) {
        RunConfig config = ValidConfig();
        config.GregorianCalendar = c.Gregorian;
        config.Calendar360 = c.Calendar360;
        config.RunStart = {2003, 7, 9, 6};
        config.StartDate = {2004, 2, 3};
        config.EndDate = {2004, 11, 20};
        CalendarState calendar;
        std::ostringstream out;
        ASSERT_TRUE(ValidateRunConfig(config, calendar, out)) << out.str();
        EXPECT_EQ(config.GregorianCalendar, c.Gregorian);
        // Validation rewrites Calendar360 to the opposite of GregorianCalendar, which this line
        // checks for all three rows.
        EXPECT_EQ(config.Calendar360, !c.Gregorian);
        // The 360-day name carries two trailing blanks, so both names are 21 characters long.
        EXPECT_EQ(calendar.CalendarName, c.Name);
        EXPECT_EQ(calendar.Kind, c.Kind);
        EXPECT_EQ(calendar.StartStamp, "20040203");
        EXPECT_EQ(calendar.EndStamp, "20041120");
        // Day stamps are YYYYMMDD; the run-start stamp adds the two-digit hour.
        EXPECT_EQ(calendar.RunStartStamp, "2003070906");
    }
}

// A leap start before a common end year, and a common start year before a
// leap end: each date's February is that of its own year.
TEST(Validation, EachDateIsCheckedInItsOwnYear) {
    const struct {
        Date Start, End;
    } cases[] = {
        {{2004, 2, 29}, {2005, 1, 31}},
        {{2003, 2, 28}, {2004, 2, 29}},
    };
    for (const auto& c : cases) {
        RunConfig config = ValidConfig();
        config.StartDate = c.Start;
        config.EndDate = c.End;
        CalendarState calendar;
        std::ostringstream out;
        // The streamed stamp names the failing row.
        EXPECT_TRUE(ValidateRunConfig(config, calendar, out)) << DateStamp(c.Start);
        EXPECT_EQ(out.str(), "");
    }
}

// Selection: the summary it prints and the lists it leaves.

constexpr const char* kSurfaceCodes =
    "PSLM PSLC TP2M MXTP MNTP DP2M U10M V10M U100 V100 PREC PRCV PRGE NEVE CLSF CSSF GHFL TSFC "
    "TGSC TGRZ USSL UZRS SMAV RNOF RNSG EVPP LWNV MDNV HINV OCIS OLIS OCES OLES ROCE ROLE ALBE "
    "CAPE AGPL ";
// Catalogue positions 39 to 45, each code followed by a blank as Joined produces it.
constexpr const char* kLevelCodes = "ZGEO UVEL VVEL TEMP UMRL OMEG UMES ";
// Each of the ten level names is padded to five characters and joined with no separator.
constexpr const char* kAllLevelNames = "1000 925  850  750  650  500  350  300  250  200  ";

// What the selection of ValidConfig() prints for a case, from the title down
// to the progress line: tests/fixtures/summary.selection-NAME.txt.
std::string SelectionSummary(const std::string& name) {
    // The fixture holds the whole expected text, so any change to the printed layout needs the
    // file updated.
    return test::Fixture("summary.selection-" + name + ".txt");
}

// Inclusive on both ends; empty when first is greater than last.
std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> values;
    for (int32_t v = first; v <= last; ++v) {
        values.push_back(v);
    }
    return values;
}

// The entries one after another, each followed by `separator`.
std::string Joined(const std::vector<std::string>& entries, std::string_view separator = "") {
    // The separator also follows the last entry, matching the trailing blank in kSurfaceCodes.
    std::string joined;
    for (const auto& entry : entries) {
        joined += entry;
        joined += separator;
    }
    return joined;
}

// A case's summary, whose variable and level lines (what is extracted, the
// codes, how the levels are chosen and their names) tell its decisions, is
// the fixture of its name.
struct SelectionCase {
    const char* Name;
    // Positions are 1-based and are turned into array indexes by subtracting 1.
    std::vector<int32_t> Variables;  // catalogue positions set as read
    std::vector<int32_t> Levels;     // level positions set as read
    bool AllSurface, AllLevelVariables, AllLevels;
    // What the rules leave.
    int32_t AccumulatedCount;  // of the surface variables, by the catalogue
    std::vector<int32_t> SurfaceIndexList, LevelVariableIndexList, LevelIndexList;
    std::string Codes;       // SelectedCodes, each followed by a blank
    std::string LevelNames;  // SelectedLevelNames joined
};

// Whenever no level variable is chosen, the level list is {1} and the name is "1000 ", whatever
// level flags or AllLevels say.
const SelectionCase kSelectionCases[] = {
    {"AllSurfaceFlagsSetWithoutTheSelectAllFlag",
     Range(1, 38),
     {3, 5},
     false,
     false,
     true,
     17,
     Range(1, 38),
     {},
     {1},
     kSurfaceCodes,
     "1000 "},
    {"SelectAllFlagsOverrideTheFlags",
     {},
     {},
     true,
     true,
     true,
     17,
     Range(1, 38),
     Range(39, 45),
     Range(1, 10),
     std::string(kSurfaceCodes) + kLevelCodes,
     kAllLevelNames},
    {"AllLevelVariableFlagsAndAllLevelFlagsSet",
     Range(39, 45),
     Range(1, 10),
     false,
     false,
     false,
     0,
     {},
     Range(39, 45),
     Range(1, 10),
     kLevelCodes,
     kAllLevelNames},
    {"OnlyLevelVariables",
     {40, 42},
     {1, 8},
     false,
     false,
     false,
     0,
     {},
     {40, 42},
     {1, 8},
     "UVEL TEMP ",
     "1000 300  "},
    {"MixedSelection",
     {3, 11, 17, 18, 38, 39, 45},
     {2, 6, 10},
     false,
     false,
     false,
     3,
     {3, 11, 17, 18, 38},
     {39, 45},
     {2, 6, 10},
     "TP2M PREC GHFL TSFC AGPL ZGEO UMES ",
     "925  500  200  "},
    {"SurfaceOnlyIgnoresTheLevelFlags",
     {24, 25},
     {4, 9},
     false,
     false,
     false,
     2,
     {24, 25},
     {},
     {1},
     "RNOF RNSG ",
     "1000 "},
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.Name;
}

class SelectionRules : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionRules, PrintsEachDecisionAndLeavesTheListsInForce) {
    const SelectionCase& c = GetParam();
    RunConfig config = ValidConfig();
    // Clears the variable set by ValidConfig so that only the case's flags remain.
    config.VariableSelected.fill(false);
    for (const int32_t position : c.Variables) {
        config.VariableSelected[static_cast<std::size_t>(position - 1)] = true;
    }
    for (const int32_t level : c.Levels) {
        config.LevelSelected[static_cast<std::size_t>(level - 1)] = true;
    }
    config.AllSurfaceVariables = c.AllSurface;
    config.AllLevelVariables = c.AllLevelVariables;
    config.AllLevels = c.AllLevels;
    CalendarState calendar;
    std::ostringstream validation;
    // Selection needs the CalendarState that validation fills, so a failure here stops the case.
    ASSERT_TRUE(ValidateRunConfig(config, calendar, validation)) << validation.str();

    Selection selection;
    std::ostringstream out;
    // Must return true here; the run without any level is covered by
    // LevelVariablesWithoutAnyLevelStopAfterTheCodes.
    ASSERT_TRUE(SelectVariablesAndLevels(config, calendar, DailySummaryTexts, out, selection));

    EXPECT_EQ(out.str(), SelectionSummary(c.Name));
    EXPECT_EQ(selection.SurfaceIndexList, c.SurfaceIndexList);
    EXPECT_EQ(selection.LevelVariableIndexList, c.LevelVariableIndexList);
    EXPECT_EQ(selection.LevelIndexList, c.LevelIndexList);
    // Joined with a trailing blank after each code, to match the form of kSurfaceCodes.
    EXPECT_EQ(Joined(selection.SelectedCodes, " "), c.Codes);
    EXPECT_EQ(Joined(selection.SelectedLevelNames), c.LevelNames);
    // Every code is exactly four characters wide.
    EXPECT_TRUE(std::all_of(selection.SelectedCodes.begin(), selection.SelectedCodes.end(),
                            [](const std::string& code) { return code.size() == 4; }));
    // The counts and gates are those of the lists: one code for each variable.
    const auto surfaceCount = static_cast<int32_t>(c.SurfaceIndexList.size());
    const auto levelVariableCount = static_cast<int32_t>(c.LevelVariableIndexList.size());
    EXPECT_EQ(selection.VariableCount(), surfaceCount + levelVariableCount);
    EXPECT_EQ(selection.SurfaceVariableCount(), surfaceCount);
    EXPECT_EQ(selection.LevelVariableCount(), levelVariableCount);
    EXPECT_EQ(selection.LevelCount(), static_cast<int32_t>(c.LevelIndexList.size()));
    EXPECT_EQ(selection.AccumulatedCount(), c.AccumulatedCount);
    EXPECT_EQ(selection.AnySurfaceVariable(), surfaceCount > 0);
    EXPECT_EQ(selection.AnyLevelVariable(), levelVariableCount > 0);
    EXPECT_EQ(selection.AnyAccumulatedVariable(), c.AccumulatedCount > 0);

    // The tests' selection builder leaves what the rules leave.
    const auto fields = [](const Selection& s) {
        return std::tie(s.SelectedCodes, s.SelectedLevelNames, s.SurfaceIndexList,
                        s.LevelVariableIndexList, s.LevelIndexList);
    };
    // The support builder, given only the three index lists, must rebuild the same codes and
    // names.
    EXPECT_TRUE(fields(test::MakeSelection(c.SurfaceIndexList, c.LevelVariableIndexList,
                                           c.LevelIndexList)) == fields(selection));
    // Only a full selection of every variable and level is compared with SelectEverything.
    if (selection.VariableCount() == VariableCount && selection.LevelCount() == LevelTotal) {
        EXPECT_TRUE(fields(test::SelectEverything()) == fields(selection));
    }

    // The flags are rewritten to the selection in force.
    for (int32_t position = 1; position <= 45; ++position) {
        // A flag must end set exactly when its position appears in one of the two variable lists.
        // This also clears flags the rules dropped, such as those set only to be overridden.
        const bool selected =
            std::count(c.SurfaceIndexList.begin(), c.SurfaceIndexList.end(), position) +
                std::count(c.LevelVariableIndexList.begin(), c.LevelVariableIndexList.end(),
                           position) >
            0;
        EXPECT_EQ(config.VariableSelected[static_cast<std::size_t>(position - 1)], selected)
            << "variable " << position;
    }
    // Level flags likewise follow LevelIndexList, so unused level flags become false and level 1
    // becomes true when defaulted.
    for (int32_t level = 1; level <= 10; ++level) {
        const bool selected =
            std::count(c.LevelIndexList.begin(), c.LevelIndexList.end(), level) > 0;
        EXPECT_EQ(config.LevelSelected[static_cast<std::size_t>(level - 1)], selected)
            << "level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Selection, SelectionRules, testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Selection, LevelVariablesWithoutAnyLevelStopAfterTheCodes) {
    RunConfig config = ValidConfig();
    // Index 2 is position 3 and index 41 is position 42, both added to the variable ValidConfig
    // already sets, with no level flag set.
    config.VariableSelected[2] = true;   // TP2M
    config.VariableSelected[41] = true;  // TEMP
    CalendarState calendar;
    std::ostringstream validation;
    ASSERT_TRUE(ValidateRunConfig(config, calendar, validation));

    Selection selection;
    std::ostringstream out;
    // Selection fails once it finds level variables with no level, after printing up to the codes.
    // The fixture holds that partial text.
    EXPECT_FALSE(SelectVariablesAndLevels(config, calendar, DailySummaryTexts, out, selection));
    EXPECT_EQ(out.str(), SelectionSummary("LevelVariablesWithoutAnyLevel"));
}

}  // namespace
}  // namespace crop
