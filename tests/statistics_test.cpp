#include "shared/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "support/test_support.hpp"

namespace crop {
namespace {

using test::Bits;

constexpr float kSentinel = 5555.0f;  // in every daily value before it is computed
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDailyUndef = -9999.0f;
constexpr float kMonthlyUndef = -9999000.0f;

// Step values and their worked daily values.
const std::vector<float> kMixed{-3.0f, 3.0f, 6.0f};              // mean 2; clamped 3
const std::vector<float> kWarm{290.0f, 292.0f, 294.0f, 296.0f};  // 293 - 273.16f
const std::vector<float> kPeaks{300.0f, 301.5f, 299.0f};         // max 301.5, min 299
const std::vector<float> kRain{-0.25f, 0.5f, 0.25f};             // clamped sum 0.75
// 273.16f is 273.160003662109375; the differences below are exact in float.
constexpr float kWarmMean = 19.839996337890625f;

struct SurfaceCase {
    const char* Name;
    int Position;
    char Window;  // 'A' accumulation, 'I' instant: whose count the steps set
    std::vector<float> Steps;
    float Expected;
    float UndefValue = kDailyUndef;
    float OutputUndef = kDailyUndef;
};

void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << c.Name << " (position " << c.Position << ", "
        << (c.Window == 'A' ? "accumulation" : "instant") << " window, steps "
        << ::testing::PrintToString(c.Steps) << ", expected " << std::setprecision(9) << c.Expected
        << ")";
}

class SurfaceStatistic : public ::testing::TestWithParam<SurfaceCase> {};

// Three points: points 1 and 3 hold the case's steps, point 2 undefined input.
std::vector<float> Reduced(int position, const std::vector<float>& values, float UndefValue,
                           float OutputUndef) {
    std::vector<std::vector<float>> grids;
    for (const float value : values) {
        grids.push_back({value, UndefValue, value});
    }
    DaySteps steps;
    steps.Count = static_cast<int>(grids.size());
    for (std::size_t k = 0; k < grids.size(); ++k) {
        steps.Step[k] = grids[k].data();
    }
    std::vector<float> daily(3, kSentinel);
    ComputeDaily(Variable(position), steps, {UndefValue, OutputUndef}, daily);
    return daily;
}

TEST_P(SurfaceStatistic, ReducesTheStepsOfItsOwnWindow) {
    const SurfaceCase& c = GetParam();
    ASSERT_EQ(Variable(c.Position).Window == StepWindow::Accumulation, c.Window == 'A');
    const std::vector<float> daily = Reduced(c.Position, c.Steps, c.UndefValue, c.OutputUndef);
    if (std::isnan(c.Expected)) {
        EXPECT_TRUE(std::isnan(daily[0]) && std::isnan(daily[2])) << daily[0] << " " << daily[2];
        EXPECT_EQ(Bits({daily[1]}), Bits({c.OutputUndef}));
    } else {
        EXPECT_EQ(Bits(daily), Bits({c.Expected, c.OutputUndef, c.Expected}))
            << daily[0] << " " << daily[1] << " " << daily[2];
    }
}

// Longer than one block of the reduction: every point is its own.
TEST(SurfaceDaily, EveryPointOfALongRunIsReducedAlone) {
    constexpr std::size_t Points = 1500;
    std::vector<std::vector<float>> grids(3, std::vector<float>(Points));
    for (std::size_t p = 0; p < Points; ++p) {
        for (std::size_t k = 0; k < 3; ++k) {
            grids[k][p] = static_cast<float>(p) + 0.25f * static_cast<float>(k);
        }
    }
    grids[1][1234] = kDailyUndef;
    DaySteps steps;
    steps.Count = 3;
    for (std::size_t k = 0; k < 3; ++k) {
        steps.Step[k] = grids[k].data();
    }
    std::vector<float> daily(Points, kSentinel);
    ComputeDaily(Variable(4), steps, {kDailyUndef, kDailyUndef}, daily);  // MXTP
    for (std::size_t p = 0; p < Points; ++p) {
        const float expected =
            p == 1234 ? kDailyUndef : (static_cast<float>(p) + 0.5f) - KelvinOffset;
        ASSERT_EQ(Bits({daily[p]}), Bits({expected})) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, SurfaceStatistic,
    ::testing::Values(
        // Every row of the catalogue.
        SurfaceCase{"PSLM", 1, 'I', kMixed, 2.0f}, SurfaceCase{"PSLC", 2, 'I', kMixed, 2.0f},
        SurfaceCase{"TP2M", 3, 'I', kWarm, kWarmMean},
        SurfaceCase{"MXTP", 4, 'I', kPeaks, 28.339996337890625f},
        SurfaceCase{"MNTP", 5, 'I', kPeaks, 25.839996337890625f},
        SurfaceCase{"DP2M", 6, 'I', kWarm, kWarmMean}, SurfaceCase{"U10M", 7, 'I', kMixed, 2.0f},
        SurfaceCase{"V10M", 8, 'I', kMixed, 2.0f}, SurfaceCase{"U100", 9, 'I', kMixed, 2.0f},
        SurfaceCase{"V100", 10, 'I', kMixed, 2.0f}, SurfaceCase{"PREC", 11, 'A', kRain, 750.0f},
        SurfaceCase{"PRCV", 12, 'A', kRain, 750.0f}, SurfaceCase{"PRGE", 13, 'A', kRain, 750.0f},
        SurfaceCase{"NEVE", 14, 'A', kRain, 750.0f}, SurfaceCase{"CLSF", 15, 'A', kMixed, 2.0f},
        SurfaceCase{"CSSF", 16, 'A', kMixed, 2.0f}, SurfaceCase{"GHFL", 17, 'A', kMixed, 2.0f},
        SurfaceCase{"TSFC", 18, 'I', kWarm, kWarmMean},
        SurfaceCase{"TGSC", 19, 'I', kWarm, kWarmMean},
        SurfaceCase{"TGRZ", 20, 'I', kWarm, kWarmMean}, SurfaceCase{"USSL", 21, 'I', kMixed, 3.0f},
        SurfaceCase{"UZRS", 22, 'I', kMixed, 3.0f}, SurfaceCase{"SMAV", 23, 'I', kMixed, 3.0f},
        SurfaceCase{"RNOF", 24, 'A', kRain, 750.0f}, SurfaceCase{"RNSG", 25, 'A', kRain, 750.0f},
        SurfaceCase{"EVPP", 26, 'A', kRain, 750.0f}, SurfaceCase{"LWNV", 27, 'I', kMixed, 3.0f},
        SurfaceCase{"MDNV", 28, 'I', kMixed, 3.0f}, SurfaceCase{"HINV", 29, 'I', kMixed, 3.0f},
        SurfaceCase{"OCIS", 30, 'A', kMixed, 2.0f}, SurfaceCase{"OLIS", 31, 'A', kMixed, 2.0f},
        SurfaceCase{"OCES", 32, 'A', kMixed, 2.0f}, SurfaceCase{"OLES", 33, 'A', kMixed, 2.0f},
        SurfaceCase{"ROCE", 34, 'A', kMixed, 2.0f}, SurfaceCase{"ROLE", 35, 'A', kMixed, 2.0f},
        SurfaceCase{"ALBE", 36, 'I', kMixed, 2.0f}, SurfaceCase{"CAPE", 37, 'I', kMixed, 3.0f},
        // Not scaled: the plain clamped sum.
        SurfaceCase{"AGPL", 38, 'A', kRain, 0.75f},

        SurfaceCase{"PrecEightHalves", 11, 'A', std::vector<float>(8, 0.5f), 4000.0f},
        // No allowance for the three missing files.
        SurfaceCase{"PrecFiveOfEight", 11, 'A', std::vector<float>(5, 0.5f), 2500.0f},
        SurfaceCase{"PrecSmallNegativeIsZero", 11, 'A', {0.5f, -0.002f, 0.25f}, 750.0f},
        SurfaceCase{
            "MeanFiveOfEight", 1, 'I', {1000.0f, 1001.0f, 1002.0f, 1003.0f, 1004.0f}, 1002.0f},
        // 16777216 + 1 rounds back to 16777216 in float; 16777216 / 3 is 5592405.5.
        SurfaceCase{"SumRoundsEveryStep", 1, 'I', {16777216.0f, 1.0f, 1.0f}, 5592405.5f},
        SurfaceCase{"MinOfEqualSteps", 5, 'I', {280.5f, 280.5f, 280.5f}, 7.339996337890625f},
        SurfaceCase{"UndefinedMean", 1, 'I', {1.0f, kDailyUndef, 3.0f}, kDailyUndef},
        // No offset on an undefined value.
        SurfaceCase{"UndefinedTemperature", 3, 'I', {290.0f, kDailyUndef, 294.0f}, kDailyUndef},
        // Undefined precipitation is not clamped to a measured zero.
        SurfaceCase{"UndefinedPrecipitation", 11, 'A', {0.5f, kDailyUndef, 0.25f}, kDailyUndef},
        SurfaceCase{"NaNMean", 1, 'I', {1.0f, kNaN, 3.0f}, kNaN},
        // The clamp takes every negative number, -inf too, and never a NaN.
        SurfaceCase{"ClampTakesMinusInfinity", 38, 'A', {-kInf, 0.5f}, 0.5f},
        SurfaceCase{"ClampLeavesANegativeNaN", 21, 'I', {-kNaN, 1.0f}, kNaN},
        SurfaceCase{"ClampTakesTheSmallestNegative", 38, 'A', {-1.0e-45f, 0.5f}, 0.5f},
        SurfaceCase{"MaxPassesOverNaN", 4, 'I', {300.0f, kNaN, 299.0f}, 26.839996337890625f},
        SurfaceCase{"MinPassesOverLeadingNaN", 5, 'I', {kNaN, 300.0f, 299.0f}, 25.839996337890625f},
        // A window without any step today, while the other window has eight.
        SurfaceCase{"MeanWithoutSteps", 1, 'I', {}, kDailyUndef},
        SurfaceCase{"SumWithoutSteps", 11, 'A', {}, kDailyUndef},
        SurfaceCase{"MaxWithoutSteps", 4, 'I', {}, kDailyUndef},
        // Undefined input takes the monthly program's marker first.
        SurfaceCase{"MonthlyReplacement",
                    1,
                    'I',
                    {1.0f, kDailyUndef, 3.0f},
                    kMonthlyUndef,
                    kDailyUndef,
                    kMonthlyUndef},
        SurfaceCase{"MonthlyMarkerInInput",
                    1,
                    'I',
                    {1.0f, kMonthlyUndef, 3.0f},
                    kMonthlyUndef,
                    kDailyUndef,
                    kMonthlyUndef},
        SurfaceCase{"MonthlyPrecipitation",
                    11,
                    'A',
                    {0.5f, kDailyUndef, 0.25f},
                    kMonthlyUndef,
                    kDailyUndef,
                    kMonthlyUndef}),
    [](const auto& info) { return std::string(info.param.Name); });

// Without any step every rule gives OutputUndef at every point.
TEST(SurfaceDaily, DayWithoutAnyStepIsUndefined) {
    for (const int position : {4, 11, 21, 42}) {
        std::vector<float> daily(2, kSentinel);
        ComputeDaily(Variable(position), DaySteps{}, {kDailyUndef, kDailyUndef}, daily);
        EXPECT_EQ(Bits(daily), Bits({kDailyUndef, kDailyUndef})) << position;
    }
}

// ---------------------------------------------------------------------------
// Level daily means, on the points of the surface cases.

struct LevelCase {
    const char* Name;
    int Position;
    std::vector<float> Steps;
    float Expected;
    float UndefValue = kDailyUndef;
    float OutputUndef = kDailyUndef;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.Name << " (position " << c.Position << ", steps " << ::testing::PrintToString(c.Steps)
        << ", expected " << std::setprecision(9) << c.Expected << ")";
}

class LevelStatistic : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelStatistic, MeansTheDaysSteps) {
    const LevelCase& c = GetParam();
    const std::vector<float> daily = Reduced(c.Position, c.Steps, c.UndefValue, c.OutputUndef);
    if (std::isnan(c.Expected)) {
        EXPECT_TRUE(std::isnan(daily[0]) && std::isnan(daily[2]));
    } else {
        EXPECT_EQ(Bits({daily[0], daily[2]}), Bits({c.Expected, c.Expected})) << daily[0];
    }
    EXPECT_EQ(Bits({daily[1]}), Bits({c.OutputUndef}));
}

INSTANTIATE_TEST_SUITE_P(
    Means, LevelStatistic,
    ::testing::Values(
        // 283 - 273.16f.
        LevelCase{"TemperatureInCelsius", 42, {280.0f, 282.0f, 284.0f, 286.0f}, 9.839996337890625f},
        LevelCase{"ThreeSteps", 39, {10.0f, 20.0f, 60.0f}, 30.0f},
        // Neither clamp nor offset off TEMP.
        LevelCase{"NegativeStaysNegative", 40, {-4.0f, 2.0f}, -1.0f},
        LevelCase{"UndefinedTemperature", 42, {280.0f, kDailyUndef, 284.0f, 286.0f}, kDailyUndef},
        LevelCase{"NaNCountsAsDefined", 44, {1.0f, kNaN}, kNaN},
        LevelCase{"MonthlyReplacement",
                  45,
                  {1.0f, kDailyUndef, 3.0f},
                  kMonthlyUndef,
                  kDailyUndef,
                  kMonthlyUndef},
        LevelCase{"NoStep", 42, {}, kDailyUndef}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace crop
