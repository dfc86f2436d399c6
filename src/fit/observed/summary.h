// The years of a record as its lines come, and the sums and figures they
// become: each year's days are added to the year's days once the record
// moves to another year, so that a year cut at the end of a run can be left
// out whole; the rain is summed at the end in date order, so the sums do not
// depend on the order of the lines. Internal to the fit's record reader.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fit/observed.h"
#include "fit/observed/text.h"

namespace ombrix::observed_detail {

// Rain a calendar year gathers, for the spread of calendar-year totals: its
// rainy days (day of the common year, rain above the threshold), summed in
// date order when the record is filled in, whatever order its lines came in.
struct CalendarYear {
  int usable = 0;
  std::vector<WetDay> wet;
};

// Every sum of rain is taken when the record is filled in (YearStore::fill),
// years in order and days in order, so that the sums, rounded as they are,
// depend on the record and not on the order of its lines.
struct YearFigures {
  std::bitset<days_in_year> given;  // days with a line, usable or not
  int given_count = 0;
  int usable = 0;
  double maximum = 0.0;  // the wettest day's rain above the threshold, 0 without one
  // The order of the days, for the transitions: which days have a value and
  // which are rainy, and the rainy days' rain, as each part of the year came.
  std::bitset<days_in_year> usable_days;
  std::bitset<days_in_year> wet_days;
  std::vector<WetDay> wet_amounts;
  // The usable days and their rain, for the figures that need the days in
  // order (ObservedYearDays).
  std::vector<float> values;
};

// (run, year): a run of the program's own format, or 0 for a table; the
// year of the model.
using YearKey = std::pair<long, long>;

class YearStore {
public:
  // A day is rainy when its rain (mm) is above `wet_threshold`.
  explicit YearStore(double wet_threshold) : threshold_(wet_threshold) {}

  // A line of the current run, of `year`, for the span check.
  void note_line(long year);
  // A dated table's line: the earliest date, and a value's calendar year
  // and day of the common year (0..364).
  void note_date(const RecordDate& date);
  void add_calendar_value(long year, int day, double rain);

  // A day of year `key` (day 0..364): a value or missing. False for a day
  // given before.
  bool place(const YearKey& key, int day, Rain kind, double value);
  // Adds the year in hand to the years' days.
  void flush();

  // The year in hand when it is not whole: its days given so far (0 when
  // there is none, or it is whole) and its year.
  std::size_t unfinished_days() const;
  long unfinished_year() const { return pending_.key.second; }
  // Leaves the year in hand out, as if its lines had not come.
  // Precondition: unfinished_days() > 0.
  void drop_pending();

  // The end of a run: the year in hand added, and what is wrong with the
  // run's span of years, "`what` years A to B in N lines: ..." (empty when
  // nothing), then a new run.
  std::string end_run(const std::string& what);

  // The record's sums and years into `r` (totals, usable days, years, the
  // complete years' totals and maxima, calendar years, first date,
  // transitions, rainy days, the days year by year).
  void fill(ObservedSummary& r) const;

private:
  double threshold_;
  // Dated tables: calendar years and the earliest date.
  std::map<long, CalendarYear> calendar_years;
  std::optional<RecordDate> first_date;
  // The current run's (a table's: the record's) lines and range of years.
  long run_lines = 0;
  long first_year = std::numeric_limits<long>::max();
  long last_year = std::numeric_limits<long>::min();
  // The year in hand: its days are added to the sums when the record moves
  // to another year, so a year cut at the end of a run can be left out whole.
  struct Pending {
    bool active = false;
    YearKey key;
    std::map<YearKey, YearFigures>::iterator figures;
    std::bitset<days_in_year> given;
    std::bitset<days_in_year> usable;
    std::array<double, days_in_year> rain{};
  } pending_;

  // The rain sums, years in order and days in order, into `r`.
  void fill_rain(ObservedSummary& r) const;

  std::map<YearKey, YearFigures> years;
  DayTotals totals;  // the day counts; the rain is summed in fill_rain
  long usable_days = 0;
};

}  // namespace ombrix::observed_detail
