// Observed daily rainfall records, read in one pass into the per-day sums and
// the few per-year figures that the fit and its report are built on, with the
// usable days themselves in 4 bytes each: memory grows with the years and the
// days of a record, never with the bytes of its lines or the numbers its
// years carry.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Ombrix.h"
#include "model/calendar.h"
#include "model/expectations.h"

namespace ombrix {

// Per day of the model's year: usable days, rainy days and their total rain.
struct DayTotals {
  std::array<double, days_in_year> days{};
  std::array<double, days_in_year> wet_days{};
  std::array<double, days_in_year> wet_rain{};
};

// Per day of the model's year, the usable days whose day before (across the
// end of a year too) is usable, by whether that day before was rainy: what a
// model in which a day depends on the one before needs of the order of the
// days. A usable day whose day before has no value (a gap, the record's first
// day) is in neither count: DayTotals holds it.
struct DayTransitions {
  std::array<double, days_in_year> after_wet{};      // usable days after a rainy day
  std::array<double, days_in_year> wet_after_wet{};  // of those, the rainy ones
  std::array<double, days_in_year> after_dry{};      // usable days after a dry day
  std::array<double, days_in_year> wet_after_dry{};  // of those, the rainy ones
  // Of the days after a dry day, those whose day before that (the day two
  // before) is usable too, by whether it was rainy (after a single dry day)
  // or dry (after two or more), and of each the rainy ones: what dry memory
  // needs. A day whose day two before has no value is in neither.
  std::array<double, days_in_year> after_dry_once{};
  std::array<double, days_in_year> wet_after_dry_once{};
  std::array<double, days_in_year> after_dry_again{};
  std::array<double, days_in_year> wet_after_dry_again{};
};

// One rainy day of a record: its day of the model's year (0..364) and its
// rain (mm, above the wet threshold).
struct WetDay {
  int day;
  double rain;
};

// A column of a table: by its header text (compared ignoring case and the
// blanks around it) or, when `number` is not 0, by its place counted from 1.
struct ColumnChoice {
  std::string name;
  std::size_t number = 0;
};

// How a record is read.
struct ReadSettings {
  // The calendar day of the model's day 0 (dated records only); a year of the
  // record runs from it. Precondition: is_common_year_day(year_start).
  MonthDay year_start{8, 1};
  // mm, finite, 0 or more: a day is rainy when its rain is above this.
  double wet_threshold = 0;
  // Tables only. Without a choice the date column is the one named "date" and
  // the rain column is found by its name (read_observed).
  std::optional<ColumnChoice> date_column;
  std::optional<ColumnChoice> rain_column;
  // Tables only: how the date column writes its dates, in strftime's terms
  // as Howard Hinnant's date library reads them ("%d/%m/%Y", "%Y%m%d"); the
  // whole field must match. Without it, ISO YYYY-MM-DD.
  std::optional<std::string> date_format;
  // Tables only: the station whose rows are read from a file of several
  // (compared with the station column's values ignoring case and the blanks
  // around them; not empty), and that column. Without a choice the station
  // column is the one named station, station_id, site or name, in that
  // order of preference, in any case; a table may have none.
  std::optional<std::string> station;
  std::optional<ColumnChoice> station_column;
  // The texts that mark a missing rain value, compared ignoring case and the
  // blanks around the value; a marker that reads as a number marks that
  // number (99.99 marks "99.990" too). None: an empty value, NA and NaN.
  // Negative numbers are always missing: no rain is negative.
  std::optional<std::vector<std::string>> missing;
};

// A date of a table, as its line gives it.
struct RecordDate {
  long year;  // 0 to 9999
  int month;  // 1 to 12
  int day;    // 1 to the month's length
};

// One year of a record's days in order, kept compact (4 bytes a usable day,
// nothing for a day without a value) for the figures that need the days in
// sequence: spells, persistence, annual maxima.
struct ObservedYearDays {
  std::bitset<days_in_year> usable;  // days with a rain value
  std::vector<float> values;         // theirs in day order: the rain when above the wet threshold, else 0
  bool follows_previous = false;     // the year directly after the one before it (same run, next year)

  // The 365 days, NaN where there is no value.
  std::array<double, days_in_year> rain() const;
};

// What the fit and its report need of a record, on the model's year.
struct ObservedSummary {
  DayTotals totals;  // rainy with the settings' wet threshold
  DayTransitions transitions;
  std::vector<WetDay> wet_amounts;  // every rainy day, in the order of the years and days
  long usable_days = 0;             // days with a rain value
  long years = 0;                   // years of the model (from year_start) with at least one line
  // The rain above the wet threshold in each year whose 365 days all have a
  // value, in the order of the years.
  std::vector<double> complete_year_totals;
  // Dated tables only: the same over calendar years (1 January to
  // 31 December, 29 February left out as everywhere), summed in date order
  // whatever the order of the lines; and the earliest date of a line read, usable or not.
  std::vector<double> complete_calendar_year_totals;
  std::optional<RecordDate> first_date;
  // The largest daily rain above the threshold (0 without any) in each of
  // those years, in the same order: the annual maxima of return levels.
  std::vector<double> complete_year_maxima;
  // The record's days, year by year in the order of the years.
  std::vector<ObservedYearDays> daily;
  // True for a table with dates: model day d is then the calendar day d days
  // after the settings' year start.
  bool dated = false;
  // Which columns were read, one line without its end, e.g.
  // `date "DATE" (column 2), rain "PRCP" (column 4), comma-separated`.
  std::string columns;
  // What was left out and why, each "FILE:LINE: reason" (one line, no end).
  std::vector<std::string> warnings;
};

// Either a record or one line of error text ("FILE:LINE: reason" for a line
// that cannot be read, "FILE: reason" otherwise).
struct ReadResult {
  ObservedSummary record;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The reader itself: the text of a record in pieces of any size, in order
// (a piece may end anywhere, inside a line or a quoted field).
//
// Accepted forms:
// - the program's own output: the header "yr\tday\train" and lines of year
//   (0 to 2147483647), day (0..364) and rain, tab-separated; each further
//   header line begins a new run, whose years are years of their own. A
//   run's last line that was cut when the run was stopped (the file's last
//   line without a line end, or a line before the next header that does not
//   read as a whole line) is left out with a warning, and with it the rest of
//   its year when that year is not whole;
// - CSV as RFC 4180 (fields in double quotes may hold the delimiter, line
//   ends and doubled quotes; CRLF or LF line ends), with a comma or a
//   semicolon between fields (whichever the header has more of outside
//   quotes), or TSV (the header has a tab): a header line and a date column
//   (ISO YYYY-MM-DD, optionally followed by a time) and a rain column. The
//   rain column, unless chosen, is the one whose name is rain, rainfall,
//   precip, precipitation or prcp (in any case), else such a word with units
//   ("rain_mm", "PRCP (mm)", "precipitation [mm/day]"), else a name holding
//   such a word among others ("daily rain"), but never one that names a flag,
//   a quality code, a count or a duration ("PRCP_ATTRIBUTES", "rain_days").
//   No such column, or two equally good ones, is an error: no column is
//   guessed.
// A table of several stations ("long format": station,date,value) is read
// for the one station the settings name, its other rows skipped unread
// beyond the station's field. Without a station named, a station column
// that holds more than one value is an error naming the column and the first
// stations found in it.
// A UTF-8 byte order mark and blank lines are skipped. Dates may come in any
// order but each only once; 29 February is skipped (the model's year has 365
// days). A line longer than max_row_bytes is an error, and so is a record
// whose years span more years than it has lines.
class ObservedReader {
public:
  // `name` is the file's name in messages.
  ObservedReader(std::string name, ReadSettings settings);
  ~ObservedReader();
  ObservedReader(const ObservedReader&) = delete;
  ObservedReader& operator=(const ObservedReader&) = delete;
  ObservedReader(ObservedReader&&) noexcept;
  ObservedReader& operator=(ObservedReader&&) noexcept;

  // Reads the next piece; false once the record has an error (the rest of
  // the text is then not needed: finish() gives the error).
  bool feed(std::string_view text);
  // The end of the text: the record, or the first error. Call once.
  ReadResult finish();

  // The longest row (a line, or the lines of one row with quoted line ends).
  static constexpr std::size_t max_row_bytes = std::size_t{1} << 20;
  // The most columns a header may have.
  static constexpr std::size_t max_columns = 10000;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole text of a record at once, named `name` in messages.
ReadResult read_observed(std::string_view text, std::string_view name, const ReadSettings& settings);

// Reads the file at `path` in one pass. A regular file is read to its end; a
// pipe or FIFO while a writer holds it open (one with no writer when opened
// gets pipe_writer_wait_ms for a writer to come, else it is refused as giving
// nothing to read, so a FIFO nobody writes to does not hang). Anything else (a
// directory, a character or block device such as /dev/zero, a socket) is
// refused without being read. An error gives "PATH: " and the reason.
ReadResult read_observed_file(const std::string& path, const ReadSettings& settings);
inline constexpr int pipe_writer_wait_ms = 1000;

// The observed figures in the meaning of ClimateFigures, of the record as the
// fit sees it (days at or below the threshold dry, 0 mm): means per day of the
// year over the usable values, summed; the annual standard deviation over the
// complete years alone (NaN with fewer than two). wettest_day (-1) and
// mean_dry_spell (NaN) are not filled.
ClimateFigures observed_figures(const ObservedSummary& record);

// The mean and the sample standard deviation of annual totals (mm), and how
// many years they come from; NaN for the mean without a year and for the
// standard deviation with fewer than two.
struct AnnualSpread {
  double mean;
  double sd;
  std::size_t years;
};
AnnualSpread annual_spread(const std::vector<double>& totals);

// The fewest usable values of any day of the model's year from `first` to
// `last` (0 <= first <= last <= 364): how many years of record a figure that
// sums or pools those days' values rests on, counted whole (a day with a gap
// in one year has a year less).
long fewest_values(const DayTotals& totals, int first, int last);

// A record held whole in memory, as a simulation makes it: one row of 365
// days per year, rain in mm, NaN where there is no usable value.
struct ObservedRecord {
  std::vector<std::array<double, days_in_year>> years;
  long usable_days = 0;
};
// A day is rainy when its rain (mm) is above `wet_threshold`. The years
// follow each other: the last day of one is the day before the next one's
// first.
DayTotals day_totals(const ObservedRecord& record, double wet_threshold);
DayTransitions day_transitions(const ObservedRecord& record, double wet_threshold);
std::vector<WetDay> wet_amounts(const ObservedRecord& record, double wet_threshold);

}  // namespace ombrix
