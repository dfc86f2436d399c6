// Observed daily rainfall records, read and laid out on the model's year, and
// the per-day sums and figures the fit and its report are built on.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/expectations.h"

namespace ombrix {

// An observed record laid out on the model's year: one row of 365 days per
// year (a year runs from the year-start date; 29 February is left out), rain
// in mm, NaN where the record has no usable value.
struct ObservedRecord {
  std::vector<std::array<double, days_in_year>> years;
  long usable_days = 0;
};

// Either a record or one line of error text ("FILE:LINE: reason" for a line
// that cannot be read, "FILE: reason" otherwise).
struct ReadResult {
  ObservedRecord record;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads `text`, named `name` in messages. Accepted forms:
// - the program's own output: the header "yr\tday\train" and lines of year,
//   day (0..364) and rain, tab-separated; each further header line begins a
//   new run, whose years follow those read so far;
// - CSV (comma or semicolon) or TSV with a header naming a "date" column (ISO
//   YYYY-MM-DD, optionally followed by a time) and a rain column named rain,
//   precip, prcp or precipitation (case-insensitive), else the first column
//   after the date that holds a number on the first data line that has one.
// Empty, NA, NaN and negative rain values are missing. Dates may come in any
// order but only once. Days 29 February are skipped. Empty lines are skipped.
// `year_start` is the calendar day of the model's day 0 (dated records only).
// Precondition: is_common_year_day(year_start).
ReadResult read_observed(std::string_view text, std::string_view name, MonthDay year_start);
// Reads the file at `path`; an unreadable file gives "PATH: " and the system's reason.
ReadResult read_observed_file(const std::string& path, MonthDay year_start);

// Per day of the model's year: usable days, rainy days and their total rain.
struct DayTotals {
  std::array<double, days_in_year> days{};
  std::array<double, days_in_year> wet_days{};
  std::array<double, days_in_year> wet_rain{};
};
// A day is rainy when its rain (mm) is above `wet_threshold`.
DayTotals day_totals(const ObservedRecord& record, double wet_threshold);

// The observed figures in the meaning of ClimateFigures, of the record as the
// fit sees it (days at or below the threshold dry, 0 mm): means per day of the
// year over the usable values, summed; the annual standard deviation over the
// complete years alone (NaN with fewer than two). wettest_day (-1) and
// mean_dry_spell (NaN) are not filled.
ClimateFigures observed_figures(const DayTotals& totals, const ObservedRecord& record, double wet_threshold);

}  // namespace ombrix
