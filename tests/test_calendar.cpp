/*
 * Checks the arithmetic of a calendar whose years have 365 days numbered from 0. Tables of cases
 * cover the Gregorian leap rule, month lengths and the strict parsing of month-day and full dates.
 * The later tests anchor such years at a start date and turn pairs of year and day back into real
 * dates. For the pair tried under both calendar kinds the date is the same, and only the count of
 * elapsed days differs.
 */
#include "model/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using ombrix::MonthDay;

TEST(Calendar, LeapYearsAreGregorian) {
  struct Case {
    long year;
    bool leap;
  };
  // 1900 and 2100 divide by 100 but not by 400, so they are common years; 2000 and 0 divide by
  // 400.
  for (const Case c : {Case{2023, false}, Case{2024, true}, Case{1900, false}, Case{2000, true},
                       Case{0, true}, Case{2100, false}})
    EXPECT_EQ(ombrix::is_leap(c.year), c.leap) << c.year;
  EXPECT_EQ(ombrix::month_length(2, false), 28);
  EXPECT_EQ(ombrix::month_length(2, true), 29);
  EXPECT_EQ(ombrix::month_length(12, true), 31);
}

// The year of the model has 365 days: the months of a common year add up to it.
TEST(Calendar, DayOfCommonYear) {
  struct Case {
    MonthDay date;
    int day;
  };
  // Counted from 0, 1 August is 31 + 28 + 31 + 30 + 31 + 30 + 31 = 212.
  for (const Case c :
       {Case{{1, 1}, 0}, Case{{2, 28}, 58}, Case{{3, 1}, 59}, Case{{8, 1}, 212}, Case{{12, 31}, 364}})
    EXPECT_EQ(ombrix::day_of_common_year(c.date), c.day) << c.date.month << "-" << c.date.day;
}

TEST(Calendar, ParseMonthDay) {
  struct Case {
    const char* text;
    std::optional<MonthDay> date;
  };
  // "+8-01" has the right length and a number parser that takes signs would read it as 8, so it
  // shows that both places must be digits.
  const Case cases[] = {
      {"08-01", MonthDay{8, 1}}, {"02-28", MonthDay{2, 28}}, {"12-31", MonthDay{12, 31}},
      {"02-29", std::nullopt},  // not a day of the model's year
      {"04-31", std::nullopt},   {"00-10", std::nullopt},    {"13-01", std::nullopt},
      {"01-00", std::nullopt},   {"8-01", std::nullopt},     {"08-1", std::nullopt},
      {"08/01", std::nullopt},   {"+8-01", std::nullopt},    {"08-01 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MonthDay> got = ombrix::parse_month_day(c.text);
    // This has to be an ASSERT: if a text were wrongly accepted, going on would dereference the
    // empty c.date below.
    ASSERT_EQ(got.has_value(), c.date.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(got->month, c.date->month) << c.text;
      EXPECT_EQ(got->day, c.date->day) << c.text;
    }
  }
}

using std::chrono::year_month_day;

// year_month_day does not check its parts when built, so the dates passed here must be real ones.
year_month_day ymd(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Turns a missing date into "none", so that one string comparison covers both accepted and refused
// dates and a failure prints them readably.
std::string text(const std::optional<year_month_day>& d) { return d ? ombrix::iso_date_text(*d) : "none"; }

TEST(Calendar, ParseIsoDate) {
  struct Case {
    const char* text;
    std::optional<year_month_day> date;
  };
  const Case cases[] = {
      {"2000-08-01", ymd(2000, 8, 1)}, {"2000-02-29", ymd(2000, 2, 29)},
      {"0001-01-01", ymd(1, 1, 1)},    {"9999-12-31", ymd(9999, 12, 31)},
      {"2100-02-29", std::nullopt},  // 2100 is no leap year
      {"2001-02-30", std::nullopt},    {"0000-01-01", std::nullopt},
      {"2001-1-05", std::nullopt},     {"2001-01-5", std::nullopt},
      {"+201-01-05", std::nullopt},    {"2001/01/05", std::nullopt},
      {"2001-01-05 ", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(ombrix::parse_iso_date(c.text)), text(c.date)) << '"' << c.text << '"';
}

// Dates worked out by hand: day 0 of year 0 is the start; a year of a series
// that starts on 1 August runs to 31 July; its 28 February is model day 211.
TEST(SeriesCalendar, DatesOfTheModelDays) {
  // August to December have 153 days, so day 152 is 31 December and day 153 is 1 January. Year 3
  // begins on 1 August 2003, which puts its day 211 on 28 February 2004.
  const ombrix::SeriesCalendar noleap(ymd(2000, 8, 1), ombrix::CalendarKind::noleap);
  EXPECT_EQ(text(noleap.date_of(0, 0)), "2000-08-01");
  EXPECT_EQ(text(noleap.date_of(0, 152)), "2000-12-31");
  EXPECT_EQ(text(noleap.date_of(0, 153)), "2001-01-01");
  EXPECT_EQ(text(noleap.date_of(3, 211)), "2004-02-28");
  EXPECT_EQ(text(noleap.date_of(3, 212)), "2004-03-01");
  EXPECT_EQ(text(noleap.date_of(0, 364)), "2001-07-31");
  EXPECT_EQ(noleap.days_since_start(3, 212), 3 * 365 + 212);
  EXPECT_FALSE(noleap.leap_day_after(3).has_value());

  const ombrix::SeriesCalendar gregorian(ymd(2000, 8, 1), ombrix::CalendarKind::gregorian);
  EXPECT_EQ(text(gregorian.date_of(3, 212)), "2004-03-01");
  // 2000-08-01 to 2003-08-01 is 1,095 days; then to 2004-03-01, 213 with 29 February.
  EXPECT_EQ(gregorian.days_since_start(3, 212), 1095 + 213);
  // Day 211 comes before the leap day, so nothing is added yet; day 212 is the first to count it.
  EXPECT_EQ(gregorian.days_since_start(3, 211), 1095 + 211);
}

TEST(SeriesCalendar, LeapDaysFollowTheGregorianRule) {
  struct Case {
    year_month_day start;
    int year;
    std::optional<int> after;  // the model day 29 February follows
  };
  // The last two rows are the extremes: 29 February can follow day 364, after the last numbered
  // day, or day 0, right after the first.
  const Case cases[] = {
      {ymd(2000, 8, 1), 0, std::nullopt},                             // 2001
      {ymd(2000, 8, 1), 3, 211},                                      // 2004
      {ymd(2099, 8, 1), 0, std::nullopt},                             // 2100 is no leap year
      {ymd(1999, 8, 1), 0, 211},                                      // 2000 is
      {ymd(2000, 1, 1), 0, 58},                                       // a calendar-year series
      {ymd(2001, 1, 1), 0, std::nullopt}, {ymd(2003, 3, 1), 0, 364},  // the span ends on 29 February 2004
      {ymd(2004, 2, 28), 0, 0},                                       // ... or begins on the day before it
  };
  for (const Case& c : cases) {
    const ombrix::SeriesCalendar calendar(c.start, ombrix::CalendarKind::gregorian);
    EXPECT_EQ(calendar.leap_day_after(c.year), c.after) << text(c.start) << " year " << c.year;
    // The leap day has no number of its own, so the day it follows must be 28 February.
    if (c.after) {
      EXPECT_EQ(static_cast<unsigned>(calendar.date_of(c.year, *c.after).month()), 2u);
      EXPECT_EQ(static_cast<unsigned>(calendar.date_of(c.year, *c.after).day()), 28u);
    }
  }
}

TEST(SeriesCalendar, HoldsYearsUpTo9999) {
  const ombrix::SeriesCalendar august(ymd(9000, 8, 1), ombrix::CalendarKind::noleap);
  // The argument is a number of years: 999 years from August 9000 end on 31 July 9999, and one
  // more would run into 10000. A January start fits 1000, ending on 31 December 9999.
  EXPECT_TRUE(august.holds_years(999));  // the last day is in 9999
  EXPECT_FALSE(august.holds_years(1000));
  const ombrix::SeriesCalendar january(ymd(9000, 1, 1), ombrix::CalendarKind::noleap);
  EXPECT_TRUE(january.holds_years(1000));
  EXPECT_FALSE(january.holds_years(1001));
}

}  // namespace
