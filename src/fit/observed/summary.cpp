#include "fit/observed/summary.h"

#include <algorithm>
#include <utility>

namespace ombrix::observed_detail {

void YearStore::note_line(long year) {
  ++run_lines;
  first_year = std::min(first_year, year);
  last_year = std::max(last_year, year);
}

void YearStore::note_date(const RecordDate& date) {
  if (!first_date || earlier(date, *first_date)) first_date = date;
}

void YearStore::add_calendar_value(long year, int day, double rain) {
  CalendarYear& figures = calendar_years[year];
  ++figures.usable;
  if (rain > threshold_) figures.wet.push_back({day, rain});
}

// A daily record has a line for every day of the years it covers, less its
// gaps; years far more than its lines are no record (and a year number a
// slip of the keyboard made).
std::string YearStore::end_run(const std::string& what) {
  flush();
  std::string problem;
  if (run_lines > 0 && last_year - first_year + 1 > run_lines)
    problem = what + " years " + std::to_string(first_year) + " to " + std::to_string(last_year) + " in " +
              std::to_string(run_lines) + (run_lines == 1 ? " line" : " lines") +
              ": a daily record has at least as many lines as the years it spans";
  run_lines = 0;
  first_year = std::numeric_limits<long>::max();
  last_year = std::numeric_limits<long>::min();
  return problem;
}

std::size_t YearStore::unfinished_days() const {
  if (!pending_.active || pending_.figures->second.given_count >= days_in_year) return 0;
  return pending_.given.count();
}

// False for a day given before.
bool YearStore::place(const YearKey& key, int day, Rain kind, double value) {
  if (!pending_.active || pending_.key != key) {
    flush();
    pending_.active = true;
    pending_.key = key;
    pending_.figures = years.try_emplace(key).first;
  }
  YearFigures& year = pending_.figures->second;
  const auto d = static_cast<std::size_t>(day);
  if (year.given[d]) return false;
  year.given.set(d);
  ++year.given_count;
  pending_.given.set(d);
  if (kind == Rain::value) {
    pending_.usable.set(d);
    pending_.rain[d] = value;
  }
  return true;
}

// Adds the year in hand to the years' days; the counts are exact in any
// order, the rain is summed in fill_rain.
void YearStore::flush() {
  if (!pending_.active) return;
  YearFigures& year = pending_.figures->second;
  const double threshold = threshold_;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (!pending_.usable[d]) continue;
    const double rain = pending_.rain[d];
    totals.days[d] += 1.0;
    if (rain > threshold) {
      totals.wet_days[d] += 1.0;
      year.maximum = std::max(year.maximum, rain);
      year.wet_days.set(d);
      year.wet_amounts.push_back({static_cast<int>(d), rain});
    }
  }
  // The year's values in day order, merged with those of an earlier visit.
  std::vector<float> merged;
  merged.reserve((year.usable_days | pending_.usable).count());
  std::size_t earlier = 0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    if (pending_.usable[d])
      merged.push_back(pending_.rain[d] > threshold ? static_cast<float>(pending_.rain[d]) : 0.0f);
    else if (year.usable_days[d])
      merged.push_back(year.values[earlier]);
    if (year.usable_days[d]) ++earlier;
  }
  year.values = std::move(merged);
  year.usable_days |= pending_.usable;
  const auto usable = static_cast<int>(pending_.usable.count());
  year.usable += usable;
  usable_days += usable;
  pending_.active = false;
  pending_.given.reset();
  pending_.usable.reset();
}

void YearStore::drop_pending() {
  YearFigures& year = pending_.figures->second;
  year.given &= ~pending_.given;
  year.given_count -= static_cast<int>(pending_.given.count());
  if (year.given_count == 0) years.erase(pending_.figures);
  pending_.active = false;
  pending_.given.reset();
  pending_.usable.reset();
}

namespace {

bool earlier_day(const WetDay& a, const WetDay& b) { return a.day < b.day; }

}  // namespace

// Sums in one fixed order: the years in order, each year's days in order. A
// record whose lines come in date order is summed in the order it is read.
void YearStore::fill_rain(ObservedSummary& r) const {
  r.totals = totals;
  r.totals.wet_rain.fill(0.0);
  for (const auto& [key, year] : years) {
    std::vector<WetDay> days = year.wet_amounts;
    std::sort(days.begin(), days.end(), earlier_day);
    double total = 0.0;
    for (const WetDay& day : days) {
      r.totals.wet_rain[static_cast<std::size_t>(day.day)] += day.rain;
      total += day.rain;
    }
    if (year.usable == days_in_year) {
      r.complete_year_totals.push_back(total);
      r.complete_year_maxima.push_back(year.maximum);
    }
    r.wet_amounts.insert(r.wet_amounts.end(), days.begin(), days.end());
  }
  for (const auto& [year, figures] : calendar_years) {
    if (figures.usable != days_in_year) continue;
    std::vector<WetDay> days = figures.wet;
    std::sort(days.begin(), days.end(), earlier_day);
    double total = 0.0;
    for (const WetDay& day : days) total += day.rain;
    r.complete_calendar_year_totals.push_back(total);
  }
}

void YearStore::fill(ObservedSummary& r) const {
  fill_rain(r);
  r.usable_days = usable_days;
  r.years = static_cast<long>(years.size());
  r.first_date = first_date;
  // The years in order: a year follows the one before it in the same run.
  const YearFigures* before = nullptr;
  YearKey before_key{-1, -1};
  for (const auto& [key, year] : years) {
    const bool follows =
        before != nullptr && key.first == before_key.first && key.second == before_key.second + 1;
    // Day d - back (1 or 2) of this year, or of the year before when it
    // follows: usable, and rainy.
    const YearFigures& days = year;  // a lambda cannot name a structured binding
    const auto earlier = [&days, follows, before](std::size_t d, std::size_t back) -> std::pair<bool, bool> {
      if (d >= back) return {days.usable_days[d - back], days.wet_days[d - back]};
      if (!follows) return {false, false};
      const std::size_t e = days_in_year + d - back;
      return {before->usable_days[e], before->wet_days[e]};
    };
    DayTransitions& t = r.transitions;
    for (std::size_t d = 0; d < days_in_year; ++d) {
      if (!year.usable_days[d]) continue;
      const auto [known, was_wet] = earlier(d, 1);
      if (!known) continue;
      const bool wet = year.wet_days[d];
      (was_wet ? t.after_wet : t.after_dry)[d] += 1.0;
      if (wet) (was_wet ? t.wet_after_wet : t.wet_after_dry)[d] += 1.0;
      const auto [known_two, once] = earlier(d, 2);
      if (was_wet || !known_two) continue;
      (once ? t.after_dry_once : t.after_dry_again)[d] += 1.0;
      if (wet) (once ? t.wet_after_dry_once : t.wet_after_dry_again)[d] += 1.0;
    }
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
}

}  // namespace ombrix::observed_detail
