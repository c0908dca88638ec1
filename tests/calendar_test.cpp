#include "shared/calendar.hpp"

#include <gtest/gtest.h>

namespace crop {
namespace {

TEST(LastDayCheck, FebruaryFollowsTheGregorianLeapRule) {
    const struct {
        int32_t Year;
        int32_t Days;
    } cases[] = {
        {2000, 29}, {2024, 29}, {2400, 29}, {1900, 28}, {2023, 28},
        {2100, 28}, {-4, 29},   {-400, 29}, {-100, 28}, {0, 29},
    };
    for (const auto& c : cases) {
        MonthTable table = GregorianMonthDays;
        table[1] = 0;
        EXPECT_EQ(lastdaycheck(c.Year, 2, table, true), c.Days) << "year " << c.Year;
        EXPECT_EQ(table[1], c.Days) << "year " << c.Year;
    }
}

TEST(LastDayCheck, EveryGregorianCallRewritesFebruaryForItsYear) {
    MonthTable table = GregorianMonthDays;
    EXPECT_EQ(lastdaycheck(2024, 1, table, true), 31);
    EXPECT_EQ(table[1], 29);
    EXPECT_EQ(lastdaycheck(2023, 12, table, true), 31);
    EXPECT_EQ(table[1], 28);
    EXPECT_EQ(lastdaycheck(2024, 4, table, true), 30);
    EXPECT_EQ(table[1], 29);
}

TEST(LastDayCheck, WithoutTheGregorianFlagTheTableIsLeftAlone) {
    MonthTable table = Month360Days;
    for (int32_t month = 1; month <= 12; ++month) {
        EXPECT_EQ(lastdaycheck(2024, month, table, false), 30) << "month " << month;
    }
    EXPECT_EQ(table, Month360Days);

    // Whatever the table holds is returned untouched, February included.
    MonthTable gregorian = GregorianMonthDays;
    EXPECT_EQ(lastdaycheck(2024, 2, gregorian, false), 28);
    EXPECT_EQ(gregorian, GregorianMonthDays);
}

TEST(PreviousDay, CrossesMonthAndYearInTheCalendarOfTheTable) {
    MonthTable leap = GregorianMonthDays;
    leap[1] = 29;
    const struct {
        Date Current;
        const MonthTable* Table;
        Date Expected;
    } cases[] = {
        {{2005, 1, 1}, &GregorianMonthDays, {2004, 12, 31}},
        {{2005, 1, 1}, &Month360Days, {2004, 12, 30}},
        {{2024, 3, 1}, &leap, {2024, 2, 29}},
        {{2023, 3, 1}, &GregorianMonthDays, {2023, 2, 28}},
        {{2023, 3, 1}, &Month360Days, {2023, 2, 30}},
        {{2005, 5, 1}, &GregorianMonthDays, {2005, 4, 30}},
        {{2005, 7, 15}, &GregorianMonthDays, {2005, 7, 14}},
        {{2005, 12, 31}, &Month360Days, {2005, 12, 30}},
        {{0, 1, 1}, &GregorianMonthDays, {-1, 12, 31}},
    };
    for (const auto& c : cases) {
        const Date previous = PreviousDay(c.Current, *c.Table);
        EXPECT_EQ(previous.Year, c.Expected.Year) << DateStamp(c.Current);
        EXPECT_EQ(previous.Month, c.Expected.Month) << DateStamp(c.Current);
        EXPECT_EQ(previous.Day, c.Expected.Day) << DateStamp(c.Current);
    }
}

TEST(DateTexts, FieldsAreZeroPaddedAndNegativeOnesBecomeAsterisks) {
    EXPECT_EQ(DateStamp({2005, 1, 2}), "20050102");
    EXPECT_EQ(DateStamp({5, 3, 4}), "00050304");
    EXPECT_EQ(DateStamp({-999, 1, 1}), "****0101");
    EXPECT_EQ(DateStamp({2005, -1, 1}), "2005**01");
    EXPECT_EQ(DateStamp({2005, 1, -7}), "200501**");
    EXPECT_EQ(HourStamp({2005, 12, 31}, 18), "2005123118");
    EXPECT_EQ(HourStamp({2005, 1, 1}, 0), "2005010100");
    EXPECT_EQ(HourStamp({2005, 1, 1}, -3), "20050101**");
    EXPECT_EQ(StampField(0, 2), "00");
    EXPECT_EQ(StampField(12345, 4), "****");
}

}  // namespace
}  // namespace crop
