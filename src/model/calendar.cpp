#include "model/calendar.h"

#include <date/date.h>

#include <sstream>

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

std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text) {
  // The date library reads the fields; the fixed width is checked here, as
  // "%Y-%m-%d" alone would also take "2001-1-5" or a leading sign.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!is_digit(text[i])) return std::nullopt;
  std::istringstream in{std::string(text)};
  date::year_month_day parsed{};
  in >> date::parse("%Y-%m-%d", parsed);
  if (in.fail() || !parsed.ok() || parsed.year() < date::year{1}) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year{static_cast<int>(parsed.year())},
                                     std::chrono::month{static_cast<unsigned>(parsed.month())},
                                     std::chrono::day{static_cast<unsigned>(parsed.day())}};
}

std::string iso_date_text(std::chrono::year_month_day d) {
  const date::year_month_day value{date::year{static_cast<int>(d.year())},
                                   date::month{static_cast<unsigned>(d.month())},
                                   date::day{static_cast<unsigned>(d.day())}};
  return date::format("%F", value);
}

namespace {

// Day of a common year (0 to 364) to its month and day.
MonthDay month_day_of(int common_day) {
  int month = 1;
  while (common_day >= common_month_lengths[month - 1]) common_day -= common_month_lengths[month++ - 1];
  return {month, common_day + 1};
}

constexpr int february_28 = 31 + 27;  // its day of a common year

}  // namespace

SeriesCalendar::SeriesCalendar(std::chrono::year_month_day start, CalendarKind kind)
    : start_(start),
      kind_(kind),
      start_day_(day_of_common_year({static_cast<int>(static_cast<unsigned>(start.month())),
                                     static_cast<int>(static_cast<unsigned>(start.day()))})) {}

bool SeriesCalendar::holds_years(int years) const {
  if (years <= 0) return true;
  // The last day of the last year lies in the year after its start's year,
  // unless the series starts on 1 January.
  const long last = static_cast<long>(static_cast<int>(start_.year())) + years - 1 + (start_day_ > 0 ? 1 : 0);
  return last <= 9999;
}

std::chrono::year_month_day SeriesCalendar::date_of(int year, int day) const {
  const int t = start_day_ + day;
  const int calendar_year = static_cast<int>(start_.year()) + year + (t >= 365 ? 1 : 0);
  const MonthDay md = month_day_of(t % 365);
  return std::chrono::year_month_day{std::chrono::year{calendar_year},
                                     std::chrono::month{static_cast<unsigned>(md.month)},
                                     std::chrono::day{static_cast<unsigned>(md.day)}};
}

std::optional<int> SeriesCalendar::leap_day_after(int year) const {
  if (kind_ != CalendarKind::gregorian) return std::nullopt;
  // Every 365-day span holds one 28 February; 29 February follows it in the
  // same calendar year, and belongs to the span when that year is a leap year.
  const int day = (february_28 - start_day_ + 365) % 365;
  const int calendar_year = static_cast<int>(start_.year()) + year + (start_day_ + day >= 365 ? 1 : 0);
  if (!is_leap(calendar_year)) return std::nullopt;
  return day;
}

std::int64_t SeriesCalendar::days_since_start(int year, int day) const {
  if (kind_ == CalendarKind::noleap) return std::int64_t{365} * year + day;
  const auto from = std::chrono::sys_days{start_};
  const auto to = std::chrono::sys_days{date_of(year, day)};
  return (to - from).count();
}

}  // namespace ombrix
