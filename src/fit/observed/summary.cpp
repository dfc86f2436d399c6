#include "fit/observed/reader_state.h"

#include <algorithm>

namespace ombrix {

using namespace observed_detail;

void ObservedReader::State::note_year(long year) {
  first_year = std::min(first_year, year);
  last_year = std::max(last_year, year);
}

// A daily record has a line for every day of the years it covers, less its
// gaps; years far more than its lines are no record (and a year number a
// slip of the keyboard made).
void ObservedReader::State::check_span(const std::string& what) {
  if (failed() || run_lines == 0) return;
  const long span = last_year - first_year + 1;
  if (span > run_lines)
    fail(0, what + " years " + std::to_string(first_year) + " to " + std::to_string(last_year) + " in " +
                std::to_string(run_lines) + (run_lines == 1 ? " line" : " lines") +
                ": a daily record has at least as many lines as the years it spans");
}

// False for a day given before.
bool ObservedReader::State::place(const YearKey& key, int day, Rain kind, double value) {
  if (!pending.active || pending.key != key) {
    flush();
    pending.active = true;
    pending.key = key;
    pending.figures = years.try_emplace(key).first;
  }
  YearFigures& year = pending.figures->second;
  const auto d = static_cast<std::size_t>(day);
  if (year.given[d]) return false;
  year.given.set(d);
  ++year.given_count;
  pending.given.set(d);
  if (kind == Rain::value) {
    pending.usable.set(d);
    pending.rain[d] = value;
  }
  return true;
}

// Adds the year in hand to the sums, day by day in the order of the year.
void ObservedReader::State::flush() {
  if (!pending.active) return;
  YearFigures& year = pending.figures->second;
  const double threshold = settings.wet_threshold;
  double total = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (!pending.usable[d]) continue;
    const double rain = pending.rain[d];
    totals.days[d] += 1.0;
    if (rain > threshold) {
      totals.wet_days[d] += 1.0;
      totals.wet_rain[d] += rain;
      total += rain;
      year.maximum = std::max(year.maximum, rain);
      year.wet_days.set(d);
      year.wet_amounts.push_back({static_cast<int>(d), rain});
    }
  }
  // The year's values in day order, merged with those of an earlier visit.
  std::vector<float> merged;
  merged.reserve((year.usable_days | pending.usable).count());
  std::size_t earlier = 0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (pending.usable[d])
      merged.push_back(pending.rain[d] > threshold ? static_cast<float>(pending.rain[d]) : 0.0f);
    else if (year.usable_days[d])
      merged.push_back(year.values[earlier]);
    if (year.usable_days[d]) ++earlier;
  }
  year.values = std::move(merged);
  year.usable_days |= pending.usable;
  const auto usable = static_cast<int>(pending.usable.count());
  year.usable += usable;
  year.total += total;
  usable_days += usable;
  pending.active = false;
  pending.given.reset();
  pending.usable.reset();
}

void ObservedReader::State::drop_pending() {
  YearFigures& year = pending.figures->second;
  year.given &= ~pending.given;
  year.given_count -= static_cast<int>(pending.given.count());
  if (year.given_count == 0) years.erase(pending.figures);
  pending.active = false;
  pending.given.reset();
  pending.usable.reset();
}

ObservedSummary ObservedReader::State::summary() const {
  ObservedSummary r;
  r.totals = totals;
  r.usable_days = usable_days;
  r.years = static_cast<long>(years.size());
  for (const auto& [key, year] : years)
    if (year.usable == days_in_year) {
      r.complete_year_totals.push_back(year.total);
      r.complete_year_maxima.push_back(year.maximum);
    }
  for (const auto& [year, figures] : calendar_years)
    if (figures.usable == days_in_year) r.complete_calendar_year_totals.push_back(figures.total);
  r.first_date = first_date;
  // The years in order: a year follows the one before it in the same run.
  const YearFigures* before = nullptr;
  YearKey before_key{-1, -1};
  for (const auto& [key, year] : years) {
    const bool follows =
        before != nullptr && key.first == before_key.first && key.second == before_key.second + 1;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (!year.usable_days[d]) continue;
      bool known = false, was_wet = false;
      if (d > 0) {
        known = year.usable_days[d - 1];
        was_wet = year.wet_days[d - 1];
      } else if (follows) {
        known = before->usable_days[days_in_year - 1];
        was_wet = before->wet_days[days_in_year - 1];
      }
      if (!known) continue;
      (was_wet ? r.transitions.after_wet : r.transitions.after_dry)[d] += 1.0;
      if (year.wet_days[d]) (was_wet ? r.transitions.wet_after_wet : r.transitions.wet_after_dry)[d] += 1.0;
    }
    std::vector<WetDay> days = year.wet_amounts;
    std::sort(days.begin(), days.end(), [](const WetDay& a, const WetDay& b) { return a.day < b.day; });
    r.wet_amounts.insert(r.wet_amounts.end(), days.begin(), days.end());
    before = &year;
    before_key = key;
  }
  const YearKey* previous = nullptr;
  for (const auto& [key, year] : years) {
    const bool follows =
        previous != nullptr && previous->first == key.first && previous->second + 1 == key.second;
    r.daily.push_back({year.usable_days, year.values, follows});
    previous = &key;
  }
  r.dated = format == Format::table;
  r.columns = columns;
  r.warnings = warnings;
  return r;
}

}  // namespace ombrix
