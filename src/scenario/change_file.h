// Change scenarios: monthly factors on a fitted climate, as climate-impact
// studies take them from climate-model delta tables.
//
// A month's rain factor multiplies its expected rain total, its wet-day factor
// its expected number of wet days; the rain per wet day absorbs the rest, so
// both hold. A scenario is constant (one set of twelve months) or transient
// (a set from each listed simulated year on), and either may be ramped in
// linearly over a span of years.
//
// The file (--change=FILE) is CSV with a header line and one row per month:
//   month,rain_factor,wetday_factor          12 rows, months 1 to 12 or jan to dec
//   season,rain_factor,wetday_factor         4 rows, DJF, MAM, JJA, SON
//   year,month,rain_factor,wetday_factor     12 rows for each listed year
//   year,season,rain_factor,wetday_factor    4 rows for each listed year
// Fields end at commas, or at the header's delimiter where it is a semicolon
// (as spreadsheets save CSV where the comma is the decimal separator) or a
// tab, and are read as RFC 4180 has them (libcsv). Names are matched without
// regard to case; fields may be padded with blanks and enclosed in double
// quotes; blank lines and lines whose first non-blank character is '#' are
// skipped; a UTF-8 byte order mark and CRLF line ends are read as if absent
// (a CR alone ends a line too). In a transient file the rows of one year stand
// together and the years increase; a year keeps the factors of the last
// listed year at or before it, and the years before the first listed one
// have no change. Factors are finite numbers greater than 0: a month with no
// wet days, or none of its rain, is not a change the model's curves can make
// smoothly (the curves are multiplied by a positive interpolated factor).
// They lie from smallest_factor to largest_factor.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// The factors a scenario may take. Monthly change factors of climate-model
// delta tables stay within a few times either way; a hundredfold change (or a
// hundredth) is already a different climate, and a factor like 1e30 is a
// typo (for 1.30) that would give annual totals of 1e32 mm. Beyond these
// bounds, factors also reach where the perturbation's logarithms and the
// float curves lose their meaning (1e-320 underflows).
inline constexpr double smallest_factor = 0.01;
inline constexpr double largest_factor = 100.0;

// Whether `factor` lies from smallest_factor to largest_factor (false for NaN).
constexpr bool is_plausible_factor(double factor) {
  return factor >= smallest_factor && factor <= largest_factor;
}

struct MonthFactors {
  double rain = 1.0;     // multiplies the month's expected rain total
  double wetdays = 1.0;  // multiplies the month's expected wet days
};

// One entry per calendar month: [0] January to [11] December.
using MonthlyFactors = std::array<MonthFactors, 12>;

inline constexpr MonthlyFactors no_change{};

// Twelve factors of 1 exactly.
bool is_no_change(const MonthlyFactors& factors);

// The factors from simulated year `year` on (0 is the series' first year).
struct ScenarioStep {
  int year = 0;
  MonthlyFactors factors = no_change;
  // The file line each month's factors came from (a season's line for its
  // three months); 0 for factors given by the options alone.
  std::array<int, 12> lines{};
};

// --ramp=Y0:Y1: no change in simulated year Y0 and before, the full factors
// in year Y1 and after, each factor f moving linearly, 1 + t (f - 1) with
// t = (year - Y0) / (Y1 - Y0), in between. 0 <= from < to.
struct YearRamp {
  int from = 0;
  int to = 1;
};

struct ChangeScenario {
  std::vector<ScenarioStep> steps;  // years increasing; none: no change
  bool transient = false;           // read from a file with a year column
  bool seasonal = false;            // read from season rows
  std::optional<YearRamp> ramp;

  // The factors of simulated year `year`, ramp included.
  MonthlyFactors factors_for(int year) const;
  // The factors the scenario reaches at last: the last step's.
  MonthlyFactors final_factors() const;
  // Whether every year's factors are 1 exactly.
  bool is_identity() const;
};

// A scenario file's content read, or the one line saying why not:
// "NAME:LINE: reason".
struct ChangeFileResult {
  std::optional<ChangeScenario> scenario;
  std::string error;
};

// Reads the text of a scenario file; `name` is the file's name in messages.
ChangeFileResult parse_change_text(std::string_view text, std::string_view name);

// Reads the file at `path` (at most max_change_file_bytes) and parses it; a
// file that cannot be read is refused as "PATH: reason", and so is anything
// but a regular file (a FIFO, a device, a socket, a folder), without waiting
// on it: a pipe or a device need not end. With `content`, the bytes read are
// left there, so that a digest names exactly what was parsed.
inline constexpr std::size_t max_change_file_bytes = 16u << 20;
ChangeFileResult read_change_file(const std::string& path, std::string* content = nullptr);

// Multiplies every month's factors of every step by `rain` and `wetdays`
// (--scale-rain, --scale-wetdays); a scenario without steps gets one from
// year 0. Precondition: both finite and > 0.
void scale_scenario(ChangeScenario& scenario, double rain, double wetdays);

// Drops the steps from simulated year `years` on: a run of `years` years
// never reaches them, and each step kept costs a perturbation solve.
void keep_years_before(ChangeScenario& scenario, int years);

// "Jan" to "Dec" for month 0 to 11.
std::string_view month_abbreviation(int month);

}  // namespace ombrix
