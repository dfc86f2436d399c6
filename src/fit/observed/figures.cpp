/*
 * Reduces daily rain to counts by day of the year and to yearly figures. day_totals,
 * day_transitions and wet_amounts walk the record's years with one shared test: rain strictly
 * above the threshold is wet. A missing day is NaN and adds to none of their results.
 * observed_figures divides such totals into means and shares, and takes its spread from
 * annual_spread; there NaN marks a figure the record cannot support.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/observed.h"
#include "model/record_text.h"

namespace ombrix {

namespace {}  // namespace

ClimateFigures observed_figures(const ObservedSummary& record) {
  const DayTotals& t = record.totals;
  ClimateFigures e{};
  // Nothing here works out this or the dry spell, so both keep marks that cannot pass for a
  // result: -1 is no day index.
  e.wettest_day = -1;
  e.mean_dry_spell = quiet_nan;
  double wet = 0.0, rain = 0.0;
  for (std::size_t d = 0; d < days_in_year; ++d) {
    // A day of the year never observed leaves the sums without a value.
    const double mean = t.days[d] > 0.0 ? t.wet_rain[d] / t.days[d] : quiet_nan;
    const double share = t.days[d] > 0.0 ? t.wet_days[d] / t.days[d] : quiet_nan;
    e.annual_mean += mean;
    e.rainy_days += share;
    wet += t.wet_days[d];
    rain += t.wet_rain[d];
  }
  // Built from the observed days' sums, so it can have a value even when an unobserved day has
  // made annual_mean NaN.
  e.rain_per_rainy_day = wet > 0.0 ? rain / wet : quiet_nan;
  for (std::size_t k = 0; k < year_blocks.size(); ++k) {
    double total = 0.0;
    for (std::size_t d = day_index(year_blocks[k].first); d <= day_index(year_blocks[k].last); ++d)
      total += t.days[d] > 0.0 ? t.wet_rain[d] / t.days[d] : quiet_nan;
    e.block_means[k] = total;
  }
  // The spread of annual totals needs whole years.
  e.annual_sd = annual_spread(record.complete_year_totals).sd;
  return e;
}

AnnualSpread annual_spread(const std::vector<double>& totals) {
  AnnualSpread spread{quiet_nan, quiet_nan, totals.size()};
  if (totals.empty()) return spread;
  double mean = 0.0;
  for (double v : totals) mean += v;
  mean /= static_cast<double>(totals.size());
  spread.mean = mean;
  if (totals.size() < 2) return spread;
  double squares = 0.0;
  for (double v : totals) squares += (v - mean) * (v - mean);
  // Dividing by n - 1: totals of 900, 1000 and 1100 give squares of 20000, over 2 is 10000, so sd
  // is 100.
  spread.sd = std::sqrt(squares / static_cast<double>(totals.size() - 1));
  return spread;
}

// Both ends are included; one unobserved day among them makes the result 0.
long fewest_values(const DayTotals& totals, int first, int last) {
  double fewest = std::numeric_limits<double>::infinity();
  for (std::size_t d = day_index(first); d <= day_index(last); ++d) fewest = std::min(fewest, totals.days[d]);
  return static_cast<long>(fewest);
}

DayTransitions day_transitions(const ObservedRecord& record, double wet_threshold) {
  DayTransitions t;
  double before = std::numeric_limits<double>::quiet_NaN();  // the day before's rain
  double two_before = before;                                // and the day before that's
  for (const auto& year : record.years) {
    for (std::size_t d = 0; d < year.size(); ++d) {
      const double rain = year[d];
      if (!std::isnan(rain) && !std::isnan(before)) {
        const bool was_wet = before > wet_threshold;
        const bool wet = rain > wet_threshold;
        (was_wet ? t.after_wet : t.after_dry)[d] += 1.0;
        if (wet) (was_wet ? t.wet_after_wet : t.wet_after_dry)[d] += 1.0;
        // Splits the dry case by the length of the dry run. With a threshold of 1, rain of 3, 0, 0
        // counts the third day in after_dry and after_dry_once; a fourth dry day would go to
        // after_dry_again.
        if (!was_wet && !std::isnan(two_before)) {
          const bool once = two_before > wet_threshold;
          (once ? t.after_dry_once : t.after_dry_again)[d] += 1.0;
          if (wet) (once ? t.wet_after_dry_once : t.wet_after_dry_again)[d] += 1.0;
        }
      }
      // Shifts on missing days too, so no pair bridges a gap. The two values outlive the year
      // loop, so day 0 is paired with the last day of the year before it in the record.
      two_before = before;
      before = rain;
    }
  }
  return t;
}

std::vector<WetDay> wet_amounts(const ObservedRecord& record, double wet_threshold) {
  std::vector<WetDay> days;
  for (const auto& year : record.years)
    for (std::size_t d = 0; d < year.size(); ++d)
      if (year[d] > wet_threshold) days.push_back({static_cast<int>(d), year[d]});
  return days;
}

std::array<double, days_in_year> ObservedYearDays::rain() const {
  std::array<double, days_in_year> days{};
  // values is packed, with no entry for unusable days: usable days 0 and 2 with values 1.5 and 4
  // give 1.5, NaN, 4.
  std::size_t next = 0;
  for (std::size_t d = 0; d < days_in_year; ++d)
    days[d] = usable[d] ? static_cast<double>(values[next++]) : std::numeric_limits<double>::quiet_NaN();
  return days;
}

DayTotals day_totals(const ObservedRecord& record, double wet_threshold) {
  DayTotals t;
  for (const auto& year : record.years) {
    for (std::size_t d = 0; d < year.size(); ++d) {
      const double rain = year[d];
      if (std::isnan(rain)) continue;
      t.days[d] += 1.0;
      // Rain at or below the threshold still counts as an observed day, but its amount enters no
      // sum.
      if (rain > wet_threshold) {
        t.wet_days[d] += 1.0;
        t.wet_rain[d] += rain;
      }
    }
  }
  return t;
}

}  // namespace ombrix
