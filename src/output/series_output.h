#pragma once
#include <optional>
#include "model/Ombrix.h"
#include "model/calendar.h"
namespace ombrix {
// 29 February of a Gregorian year: it follows model day `after` (28 February)
// and has its own rain (mm).
struct LeapDay {
  int after;
  float rain;
};
// One simulated year as every writer receives it: the year number (from 0),
// the rain (mm) of model days 0 to 364 and, in a Gregorian leap year, the
// extra day.
struct YearOfRain {
  int year;
  const DaySeries& rain;
  std::optional<LeapDay> leap;
};
// How a series is dated: without a start the writers that need dates refuse
// to run (the driver checks first), the others write year and day numbers.
struct SeriesDating {
  std::optional<SeriesCalendar> calendar;  // set with --start
};
enum class RainUnits {
  mm,
  in,
  cm
};  // mm as drawn; in = mm / 25.4, cm = mm / 10 (in double, narrowed once to float)
}  // namespace ombrix
