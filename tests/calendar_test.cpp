/*
 * Checks the calendar helpers against fixed tables. lastdaycheck gives a month's last day in the
 * Gregorian and 360-day calendars. PreviousDay steps one day back across month and year ends.
 * DateStamp, HourStamp and StampField turn date fields into fixed-width digit texts. One test
 * mixes its calls in a scrambled order to show that no answer carries over from an earlier
 * question.
 */
#include "shared/calendar.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace crop {
namespace {

// A year divisible by 4 is a leap year unless it is divisible by 100 and not by 400. Negative
// years and year 0 follow the same arithmetic, so -100 gets 28 while -400 and 0 get 29.
TEST(LastDayCheck, FebruaryFollowsTheGregorianLeapRule) {
    const struct {
        int32_t Year;
        int32_t Days;
    } cases[] = {
        {2000, 29}, {2024, 29}, {2400, 29}, {1900, 28}, {2023, 28},
        {2100, 28}, {-4, 29},   {-400, 29}, {-100, 28}, {0, 29},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastdaycheck(c.Year, 2, CalendarKind::Gregorian), c.Days) << "year " << c.Year;
    }
}

// 2023 is a common year and 2024 a leap year, so the two differ only in February, while the
// 360-day calendar gives 30 for every month of either year.
TEST(LastDayCheck, EveryMonthOfBothCalendars) {
    const int32_t common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int32_t month = 1; month <= 12; ++month) {
        const int32_t gregorian = month == 2 ? 29 : common[month - 1];
        EXPECT_EQ(lastdaycheck(2023, month, CalendarKind::Gregorian), common[month - 1])
            << "month " << month;
        EXPECT_EQ(lastdaycheck(2024, month, CalendarKind::Gregorian), gregorian)
            << "month " << month;
        for (const int32_t year : {2023, 2024}) {
            EXPECT_EQ(lastdaycheck(year, month, CalendarKind::Days360), 30) << "month " << month;
        }
    }
}

// A month's length and a previous day depend on nothing asked before them:
// the lengths asked forwards, backwards and between other years' questions
// agree, and the day before 1 March follows its own year.
TEST(LastDayCheck, AnswersDoNotDependOnTheOrderOfTheCalls) {
    // Twelve answers per year give 48 per calendar kind, each stored at index 12 times the year's
    // position plus the month minus 1.
    const int32_t years[] = {1900, 2000, 2023, 2024};
    for (const CalendarKind kind : {CalendarKind::Gregorian, CalendarKind::Days360}) {
        std::vector<int32_t> forwards;
        for (const int32_t year : years) {
            for (int32_t month = 1; month <= 12; ++month) {
                forwards.push_back(lastdaycheck(year, month, kind));
            }
        }
        std::vector<int32_t> backwards(forwards.size());
        // The index counts down from the last answer to 0; index 47, for example, maps back to
        // year 2024 (47 / 12 = 3) and month 12 (47 % 12 + 1).
        for (std::size_t i = forwards.size(); i-- > 0;) {
            const int32_t year = years[i / 12];
            const auto month = static_cast<int32_t>(i % 12) + 1;
            // Another year's February in between.
            lastdaycheck(year == 2024 ? 2023 : 2024, 2, kind);
            backwards[i] = lastdaycheck(year, month, kind);
        }
        EXPECT_EQ(backwards, forwards);
    }

    // Each pair first asks about February of the other year, so a last day kept from that question
    // would show up as a wrong day before 1 March or a wrong February length.
    lastdaycheck(2023, 2, CalendarKind::Gregorian);
    EXPECT_EQ(PreviousDay({2024, 3, 1}, CalendarKind::Gregorian).Day, 29);
    lastdaycheck(2024, 2, CalendarKind::Gregorian);
    EXPECT_EQ(PreviousDay({2023, 3, 1}, CalendarKind::Gregorian).Day, 28);
    PreviousDay({2024, 3, 1}, CalendarKind::Gregorian);
    EXPECT_EQ(lastdaycheck(2023, 2, CalendarKind::Gregorian), 28);
}

TEST(PreviousDay, CrossesMonthAndYearInItsCalendar) {
    constexpr CalendarKind G = CalendarKind::Gregorian;
    constexpr CalendarKind D = CalendarKind::Days360;
    // Day 1 of January or March moves to the last day of the month before: 31, or 30 in the
    // 360-day calendar, and 29 or 28 in a Gregorian February by the leap rule; year 0 steps back
    // to year -1.
    const struct {
        Date Current;
        CalendarKind Kind;
        Date Expected;
    } cases[] = {
        {{2005, 1, 1}, G, {2004, 12, 31}},   {{2005, 1, 1}, D, {2004, 12, 30}},
        {{2024, 3, 1}, G, {2024, 2, 29}},    {{2023, 3, 1}, G, {2023, 2, 28}},
        {{2023, 3, 1}, D, {2023, 2, 30}},    {{2024, 3, 1}, D, {2024, 2, 30}},
        {{2005, 5, 1}, G, {2005, 4, 30}},    {{2005, 7, 15}, G, {2005, 7, 14}},
        {{2005, 12, 31}, D, {2005, 12, 30}}, {{0, 1, 1}, G, {-1, 12, 31}},
        {{2000, 3, 1}, G, {2000, 2, 29}},    {{1900, 3, 1}, G, {1900, 2, 28}},
    };
    for (const auto& c : cases) {
        const Date previous = PreviousDay(c.Current, c.Kind);
        EXPECT_EQ(previous.Year, c.Expected.Year) << DateStamp(c.Current);
        EXPECT_EQ(previous.Month, c.Expected.Month) << DateStamp(c.Current);
        EXPECT_EQ(previous.Day, c.Expected.Day) << DateStamp(c.Current);
    }
}

// Years take four digits and months, days and hours two. A negative value, or one such as 12345
// with more digits than its width, fills the field with asterisks.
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
