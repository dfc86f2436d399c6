#include "model/calendar.h"

namespace ombrix {

namespace {

// The Gregorian months of a common year.
constexpr int common_month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_length(int month, bool leap) { return month == 2 && leap ? 29 : common_month_lengths[month - 1]; }

bool is_common_year_day(MonthDay date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= month_length(date.month, false);
}

int day_of_common_year(MonthDay date) {
  int total = date.day - 1;
  for (int m = 1; m < date.month; ++m) total += common_month_lengths[m - 1];
  return total;
}

std::optional<MonthDay> parse_month_day(std::string_view text) {
  if (text.size() != 5 || text[2] != '-') return std::nullopt;
  for (const std::size_t i : {0u, 1u, 3u, 4u})
    if (!is_digit(text[i])) return std::nullopt;
  const MonthDay date{(text[0] - '0') * 10 + (text[1] - '0'), (text[3] - '0') * 10 + (text[4] - '0')};
  if (!is_common_year_day(date)) return std::nullopt;
  return date;
}

}  // namespace ombrix
