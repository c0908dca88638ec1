#include "shared/statistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "shared/catalogue.hpp"
#include "shared/day_reduction.hpp"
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

struct StatisticCase {
    std::string Name;
    int Position;
    char Window;  // whose count the steps set: 'A' accumulation, 'I' instant, 'L' level
    std::vector<float> Steps;
    float Expected;
    float UndefValue = kDailyUndef;
    float OutputUndef = kDailyUndef;
};

void PrintTo(const StatisticCase& c, std::ostream* os) {
    *os << c.Name << " (position " << c.Position << ", "
        << (c.Window == 'A'   ? "accumulation window"
            : c.Window == 'I' ? "instant window"
                              : "level steps")
        << ", steps " << ::testing::PrintToString(c.Steps) << ", expected " << std::setprecision(9)
        << c.Expected << ", bits " << std::hex << std::bit_cast<uint32_t>(c.Expected) << std::dec
        << ")";
}

class DailyValue : public ::testing::TestWithParam<StatisticCase> {};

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

// Every value bit for bit, a NaN's sign and payload too.
TEST_P(DailyValue, ReducesTheStepsOfItsOwnWindow) {
    const StatisticCase& c = GetParam();
    ASSERT_EQ(IsSurfaceVariable(c.Position), c.Window != 'L');
    if (c.Window != 'L') {
        ASSERT_EQ(Variable(c.Position).Window == StepWindow::Accumulation, c.Window == 'A');
    }
    const std::vector<float> daily = Reduced(c.Position, c.Steps, c.UndefValue, c.OutputUndef);
    EXPECT_EQ(Bits(daily), Bits({c.Expected, c.OutputUndef, c.Expected}))
        << daily[0] << " " << daily[1] << " " << daily[2];
}

// Longer than a block of the reduction, and no multiple of a vector's width:
// every point is reduced alone, the last one too.
TEST(SurfaceDaily, EveryPointOfALongRunIsReducedAlone) {
    constexpr std::size_t Points = DayReduction::DefaultBlockPoints + 1501;
    constexpr std::size_t Undefined[] = {1234, DayReduction::DefaultBlockPoints + 7, Points - 1};
    std::vector<std::vector<float>> grids(3, std::vector<float>(Points));
    for (std::size_t p = 0; p < Points; ++p) {
        for (std::size_t k = 0; k < 3; ++k) {
            grids[k][p] = static_cast<float>(p) + 0.25f * static_cast<float>(k);
        }
    }
    for (const std::size_t p : Undefined) {
        grids[p % 3][p] = kDailyUndef;
    }
    DaySteps steps;
    steps.Count = 3;
    for (std::size_t k = 0; k < 3; ++k) {
        steps.Step[k] = grids[k].data();
    }
    std::vector<float> daily(Points, kSentinel);
    ComputeDaily(Variable(4), steps, {kDailyUndef, kDailyUndef}, daily);  // MXTP
    for (std::size_t p = 0; p < Points; ++p) {
        const bool undefined =
            std::find(std::begin(Undefined), std::end(Undefined), p) != std::end(Undefined);
        const float expected =
            undefined ? kDailyUndef : (static_cast<float>(p) + 0.5f) - KelvinOffset;
        ASSERT_EQ(Bits({daily[p]}), Bits({expected})) << p;
    }
}

// Every row of the catalogue, by the rule it follows: the same steps give the
// same daily value at every position of a group.
struct CatalogueGroup {
    char Window;
    std::vector<int> Positions;
    std::vector<float> Steps;
    float Expected;
};

const CatalogueGroup kCatalogue[] = {
    {'I', {1, 2, 7, 8, 9, 10, 36}, kMixed, 2.0f},               // means
    {'A', {15, 16, 17, 30, 31, 32, 33, 34, 35}, kMixed, 2.0f},  // means of the other window
    {'I', {3, 6, 18, 19, 20}, kWarm, kWarmMean},                // in Celsius
    {'I', {4}, kPeaks, 28.339996337890625f},                    // MXTP, in Celsius
    {'I', {5}, kPeaks, 25.839996337890625f},                    // MNTP, in Celsius
    {'I', {21, 22, 23, 27, 28, 29, 37}, kMixed, 3.0f},          // clamped means
    {'A', {11, 12, 13, 14, 24, 25, 26}, kRain, 750.0f},         // clamped sums, scaled
    {'A', {38}, kRain, 0.75f},                                  // AGPL: not scaled
    // Level variables: the plain mean, neither clamp nor scale; TEMP in Celsius.
    {'L', {39, 40, 41, 43, 44, 45}, kMixed, 2.0f},
    {'L', {42}, kWarm, kWarmMean},
};

std::vector<StatisticCase> StatisticCases() {
    std::vector<StatisticCase> cases;
    for (const CatalogueGroup& group : kCatalogue) {
        for (const int position : group.Positions) {
            cases.push_back({std::string(Variable(position).Code), position, group.Window,
                             group.Steps, group.Expected});
        }
    }
    const std::vector<StatisticCase> more = {
        {"PrecEightHalves", 11, 'A', std::vector<float>(8, 0.5f), 4000.0f},
        // No allowance for the three missing files.
        {"PrecFiveOfEight", 11, 'A', std::vector<float>(5, 0.5f), 2500.0f},
        {"PrecSmallNegativeIsZero", 11, 'A', {0.5f, -0.002f, 0.25f}, 750.0f},
        {"MeanFiveOfEight", 1, 'I', {1000.0f, 1001.0f, 1002.0f, 1003.0f, 1004.0f}, 1002.0f},
        // 16777216 + 1 rounds back to 16777216 in float; 16777216 / 3 is 5592405.5.
        {"SumRoundsEveryStep", 1, 'I', {16777216.0f, 1.0f, 1.0f}, 5592405.5f},
        {"MinOfEqualSteps", 5, 'I', {280.5f, 280.5f, 280.5f}, 7.339996337890625f},
        {"UndefinedMean", 1, 'I', {1.0f, kDailyUndef, 3.0f}, kDailyUndef},
        // No offset on an undefined value.
        {"UndefinedTemperature", 3, 'I', {290.0f, kDailyUndef, 294.0f}, kDailyUndef},
        // Undefined precipitation is not clamped to a measured zero.
        {"UndefinedPrecipitation", 11, 'A', {0.5f, kDailyUndef, 0.25f}, kDailyUndef},
        // A NaN step is carried through as it is, sign and payload.
        {"NaNMean", 1, 'I', {1.0f, kNaN, 3.0f}, kNaN},
        // The clamp takes every negative number, -inf too, and never a NaN.
        {"ClampTakesMinusInfinity", 38, 'A', {-kInf, 0.5f}, 0.5f},
        {"ClampLeavesANegativeNaN", 21, 'I', {-kNaN, 1.0f}, -kNaN},
        {"ClampTakesTheSmallestNegative", 38, 'A', {-1.0e-45f, 0.5f}, 0.5f},
        {"MaxPassesOverNaN", 4, 'I', {300.0f, kNaN, 299.0f}, 26.839996337890625f},
        {"MinPassesOverLeadingNaN", 5, 'I', {kNaN, 300.0f, 299.0f}, 25.839996337890625f},
        // A window without any step today, while the other window has eight.
        {"MeanWithoutSteps", 1, 'I', {}, kDailyUndef},
        {"SumWithoutSteps", 11, 'A', {}, kDailyUndef},
        {"MaxWithoutSteps", 4, 'I', {}, kDailyUndef},
        // Undefined input takes the monthly program's marker first.
        {"MonthlyReplacement",
         1,
         'I',
         {1.0f, kDailyUndef, 3.0f},
         kMonthlyUndef,
         kDailyUndef,
         kMonthlyUndef},
        {"MonthlyMarkerInInput",
         1,
         'I',
         {1.0f, kMonthlyUndef, 3.0f},
         kMonthlyUndef,
         kDailyUndef,
         kMonthlyUndef},
        {"MonthlyPrecipitation",
         11,
         'A',
         {0.5f, kDailyUndef, 0.25f},
         kMonthlyUndef,
         kDailyUndef,
         kMonthlyUndef},

        // Level variables: the plain mean of the day's steps, however many.
        {"LevelThreeSteps", 39, 'L', {10.0f, 20.0f, 60.0f}, 30.0f},
        {"LevelNegativeStaysNegative", 40, 'L', {-4.0f, 2.0f}, -1.0f},
        {"LevelUndefinedTemperature", 42, 'L', {280.0f, kDailyUndef, 284.0f, 286.0f}, kDailyUndef},
        {"LevelNaNCountsAsDefined", 44, 'L', {1.0f, kNaN}, kNaN},
        {"LevelMonthlyReplacement",
         45,
         'L',
         {1.0f, kDailyUndef, 3.0f},
         kMonthlyUndef,
         kDailyUndef,
         kMonthlyUndef},
        {"LevelWithoutSteps", 42, 'L', {}, kDailyUndef},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, DailyValue, ::testing::ValuesIn(StatisticCases()),
                         [](const auto& info) { return info.param.Name; });

// Without any step every rule gives OutputUndef at every point.
TEST(SurfaceDaily, DayWithoutAnyStepIsUndefined) {
    for (const int position : {4, 11, 21, 42}) {
        std::vector<float> daily(2, kSentinel);
        ComputeDaily(Variable(position), DaySteps{}, {kDailyUndef, kDailyUndef}, daily);
        EXPECT_EQ(Bits(daily), Bits({kDailyUndef, kDailyUndef})) << position;
    }
}

}  // namespace
}  // namespace crop
