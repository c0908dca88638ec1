#include "monthly/monthly_means.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace crop {
namespace {

constexpr float Undef = -9999000.0f;
constexpr int64_t Points = 3;
constexpr int64_t Levels = 2;

struct MonthCase {
    std::string Name;
    int64_t Days;      // the last day walked: the month's length, or the end date's day
    int32_t FirstDay;  // the first day walked
    // Daily value of (day, point) for the surface variable; the level
    // variable holds the same plus 100 times its level.
    float (*Value)(int64_t day, int64_t point);
    std::vector<float> SurfaceMean;  // expected, per point
};

void PrintTo(const MonthCase& c, std::ostream* out) {
    *out << c.Name;
}

float Ones(int64_t, int64_t) {
    return 1.0f;
}
// Day order decides: after 1e8 every added 1.0 rounds away, so the sum in
// day order stays 1e8; the ones summed first would give 100000032.
float LargeFirst(int64_t day, int64_t) {
    return day == 1 ? 1.0e8f : 1.0f;
}
float Tenths(int64_t day, int64_t point) {
    return 0.1f * static_cast<float>(day) + static_cast<float>(point);
}
// Point 1 is undefined on day 12 alone.
float UndefinedOnce(int64_t day, int64_t point) {
    return point == 1 && day == 12 ? Undef : 2.0f;
}

float SumOfTenths(int64_t first, int64_t last, int64_t point) {
    float sum = 0.0f;
    for (int64_t d = first; d <= last; ++d) {
        sum = sum + Tenths(d, point);
    }
    return sum / static_cast<float>(last - first + 1);
}

const MonthCase Cases[] = {
    {"ThirtyOneDaysOfOnes", 31, 1, Ones, {1.0f, 1.0f, 1.0f}},
    {"SumsInDayOrder", 31, 1, LargeFirst, {1.0e8f / 31.0f, 1.0e8f / 31.0f, 1.0e8f / 31.0f}},
    {"EndMonthCutAtDay10",
     10,
     1,
     Tenths,
     {SumOfTenths(1, 10, 0), SumOfTenths(1, 10, 1), SumOfTenths(1, 10, 2)}},
    {"PartialFirstMonthFromDay15",
     31,
     15,
     Tenths,
     {SumOfTenths(15, 31, 0), SumOfTenths(15, 31, 1), SumOfTenths(15, 31, 2)}},
    {"OneUndefinedDayUndefinesThePoint", 30, 1, UndefinedOnce, {2.0f, Undef, 2.0f}},
};

class CloseMonthCases : public ::testing::TestWithParam<MonthCase> {};

TEST_P(CloseMonthCases, MeansOfTheWalkedDays) {
    const MonthCase& c = GetParam();
    MonthMeans means = MonthMeans::Create({Points, 1, 1, Levels}, Undef);
    // Whatever the month before left must not count: a day undefined at the
    // surface and NaN on the levels, closed into its own means.
    const std::vector<float> undefinedDay(Points, Undef);
    const std::vector<float> nanDay(Points * Levels, std::nanf(""));
    means.AddDay(0, 0, undefinedDay);
    means.AddDay(1, 0, nanDay);
    means.EndDay();
    means.CloseMonth();
    ASSERT_EQ(test::Bits({means.Surface(1).begin(), means.Surface(1).end()}),
              test::Bits(undefinedDay));
    // Only the walked days are added, each as the day's values are handed
    // over: the surface grid, then the level variable's levels, a point at a
    // time in reverse order (blocks come in any order).
    for (int64_t d = c.FirstDay; d <= c.Days; ++d) {
        for (int64_t p = Points - 1; p >= 0; --p) {
            const float value = c.Value(d, p);
            means.AddDay(0, p, std::span(&value, 1));
            for (int64_t k = 0; k < Levels; ++k) {
                const float level = value == Undef ? Undef : value + 100.0f * static_cast<float>(k);
                means.AddDay(1 + k, p, std::span(&level, 1));
            }
        }
        means.EndDay();
    }
    means.CloseMonth();

    const auto surface = means.Surface(1);
    EXPECT_EQ(test::Bits({surface.begin(), surface.end()}), test::Bits(c.SurfaceMean));
    // The level variable: each level its own series, in the same day order.
    const auto level = means.Level(1);
    for (int64_t k = 0; k < Levels; ++k) {
        for (int64_t p = 0; p < Points; ++p) {
            float expected = 0.0f;
            bool undefined = false;
            for (int64_t d = c.FirstDay; d <= c.Days; ++d) {
                const float value = c.Value(d, p);
                undefined = undefined || value == Undef;
                expected = expected + (value + 100.0f * static_cast<float>(k));
            }
            expected = undefined ? Undef : expected / static_cast<float>(c.Days - c.FirstDay + 1);
            EXPECT_EQ(level[static_cast<std::size_t>(k * Points + p)], expected)
                << "level " << k << " point " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Months, CloseMonthCases, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace crop
