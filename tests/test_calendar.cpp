#include "model/calendar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ombrix::MonthDay;

TEST(Calendar, LeapYearsAreGregorian) {
  struct Case {
    long year;
    bool leap;
  };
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
  for (const Case c :
       {Case{{1, 1}, 0}, Case{{2, 28}, 58}, Case{{3, 1}, 59}, Case{{8, 1}, 212}, Case{{12, 31}, 364}})
    EXPECT_EQ(ombrix::day_of_common_year(c.date), c.day) << c.date.month << "-" << c.date.day;
}

TEST(Calendar, ParseMonthDay) {
  struct Case {
    const char* text;
    std::optional<MonthDay> date;
  };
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
    ASSERT_EQ(got.has_value(), c.date.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(got->month, c.date->month) << c.text;
      EXPECT_EQ(got->day, c.date->day) << c.text;
    }
  }
}

}  // namespace
