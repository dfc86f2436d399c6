// Calendar days as the model's 365-day year sees them.
//
// The model's year has no 29 February: a record's calendar dates are placed
// on it by their day of a common year. Gregorian leap years matter only for
// telling whether a date written in a record exists at all.
#pragma once

#include <optional>
#include <string_view>

namespace ombrix {

// A day of a common (365-day) calendar year; 29 February does not exist.
struct MonthDay {
  int month;  // 1 to 12
  int day;    // 1 to the length of that month in a common year
};

// True for a Gregorian leap year: divisible by 4, and by 400 if by 100.
bool is_leap(long year);

// Days of `month` (1 to 12), with 29 days for February when `leap`.
// Precondition: 1 <= month <= 12.
int month_length(int month, bool leap);

// True when `date` names a day of a common year (29 February does not).
bool is_common_year_day(MonthDay date);

// Day of a common year, 0 for 1 January to 364 for 31 December.
// Precondition: is_common_year_day(date).
int day_of_common_year(MonthDay date);

// Reads exactly "MM-DD" (two digits each, no blanks, no sign) naming a day of
// a common year; none for anything else, 29 February included.
std::optional<MonthDay> parse_month_day(std::string_view text);

}  // namespace ombrix
