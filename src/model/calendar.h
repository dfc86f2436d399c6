// Calendar days as the model's 365-day year sees them, and the calendar dates
// of a simulated series.
//
// The model's year has no 29 February: a record's calendar dates are placed
// on it by their day of a common year. A series is dated from a start date in
// one of two calendars: "noleap" (CF's 365-day calendar: the model's days and
// nothing else) or "gregorian", where a leap year's 29 February is a day of
// its own, inserted after 28 February.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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

// The calendar of a dated series.
enum class CalendarKind {
  noleap,    // 365 days every year, no 29 February (CF "noleap"); the default
  gregorian  // 29 February in leap years (CF "standard" for dates from 1583 on)
};

// Reads exactly "YYYY-MM-DD" (years 0001 to 9999, two-digit month and day)
// naming a day of the Gregorian calendar; none for anything else.
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text);
// "YYYY-MM-DD". Precondition: date.ok(), year 1 to 9999.
std::string iso_date_text(std::chrono::year_month_day date);

// The calendar dates of a series whose day 0 of simulated year 0 is `start`.
// Simulated year y begins on the start's month and day in the year
// start.year() + y and ends the day before that date a year later. Its model
// days 0 to 364 are the calendar days of that span other than 29 February, in
// order, in both calendars; in the Gregorian calendar a span that holds a
// 29 February has that day too, after 28 February, so the year has 366 days.
class SeriesCalendar {
public:
  // Precondition: start.ok(), start is not 29 February.
  SeriesCalendar(std::chrono::year_month_day start, CalendarKind kind);

  CalendarKind kind() const { return kind_; }
  std::chrono::year_month_day start() const { return start_; }

  // Whether the dates of `years` simulated years all fall in years 1 to 9999.
  bool holds_years(int years) const;

  // The date of model day `day` (0 to 364) of simulated year `year` (0 on).
  std::chrono::year_month_day date_of(int year, int day) const;

  // Gregorian only: the model day (28 February's) that 29 February follows in
  // simulated year `year`, or none when the year's span has no 29 February.
  // Always none in the noleap calendar.
  std::optional<int> leap_day_after(int year) const;

  // Days from the start to model day `day` of simulated year `year`, counted
  // in the calendar: 365 a year in noleap, the real days (29 Februaries
  // included) in the Gregorian calendar. The value on a CF time axis of
  // "days since START". 29 February itself is one more than the day it
  // follows.
  std::int64_t days_since_start(int year, int day) const;

private:
  std::chrono::year_month_day start_;
  CalendarKind kind_;
  int start_day_;  // the start's day of a common year, 0 to 364
};

}  // namespace ombrix
