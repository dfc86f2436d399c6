#include "model/monthly_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/calendar.h"
#include "model/memory_figures.h"
#include "model/month_factor.h"
#include "model/record_text.h"
#include "model/year_factor.h"

namespace ombrix {

MonthSpan month_span(int month, int first_day) {
  int start = 0;  // the month's first day of a common year
  for (int m = 1; m <= month; ++m) start += month_length(m, false);
  const int first = ((start - first_day) % days_in_year + days_in_year) % days_in_year;
  return {first, month_length(month + 1, false)};
}

namespace {

std::size_t around(int day) { return day_index(((day % days_in_year) + days_in_year) % days_in_year); }

// The variance of a month's total: each day's own, and twice each pair's
// covariance V_d V_e pi_d (1 - pi_d) prod_(j = d+1..e) (a_j - b_j), the
// product running through the month's days in order (around the year).
double month_variance(const DayCurves& c, const Profile& profile, const std::array<double, days_in_year>& pi,
                      MonthSpan span) {
  const double r = profile.persistence;
  const double second = amount_second_moment_share(profile);
  double variance = 0.0;
  for (int i = 0; i < span.length; ++i) {
    const std::size_t d = around(span.first + i);
    if (pi[d] <= 0.0) continue;
    const double v = c.mean_rain[d];
    const double mean = pi[d] * v;
    variance += pi[d] * second * v * v - mean * mean;
    double link = pi[d] * (1.0 - pi[d]) * v;
    for (int k = i + 1; k < span.length && link != 0.0; ++k) {
      const std::size_t e = around(span.first + k);
      const double p = c.rain_probability[e];
      link *= wet_after_wet_chance(p, r) - wet_after_dry_chance(p, r);
      variance += 2.0 * link * c.mean_rain[e];
    }
  }
  return std::max(variance, 0.0);
}

// The daily model's variance of days `first` to `first + length − 1` (around
// the year), by whichever closed form the profile takes.
double run_variance(const DayCurves& c, const Profile& profile, const std::array<double, days_in_year>& pi,
                    int first, int length) {
  if (profile.dry_memory == no_dry_memory) return month_variance(c, profile, pi, MonthSpan{first, length});
  return span_variance(c, profile, chain_shares(c, profile), first, length);
}

// A calendar month's variance under a monthly factor (month_factor.h): cut
// into the runs of days of one model month (one run when model day 0 is the
// first of January), each run scaled by its month's factor. `whole` is the
// daily model's variance of the month.
double month_factored_variance(const DayCurves& c, const Profile& profile,
                               const std::array<double, days_in_year>& pi, MonthSpan span, double whole) {
  std::array<FactorPiece, 3> pieces{};  // a 31-day month holds at most three model months' days
  int count = 0, start = 0;
  for (int i = 1; i <= span.length; ++i) {
    const bool ends =
        i == span.length || model_month_of_day(static_cast<int>(around(span.first + i))) !=
                                model_month_of_day(static_cast<int>(around(span.first + i - 1)));
    if (!ends) continue;
    double mean = 0.0;
    for (int k = start; k < i; ++k) {
      const std::size_t d = around(span.first + k);
      if (pi[d] > 0.0) mean += pi[d] * c.mean_rain[d];
    }
    const int first = static_cast<int>(around(span.first + start));
    pieces[static_cast<std::size_t>(count++)] = {mean, run_variance(c, profile, pi, first, i - start)};
    start = i;
  }
  return factored_total_variance(pieces.data(), count, whole, profile);
}

}  // namespace

std::array<MonthFigures, 12> monthly_figures(const DayCurves& c, const Profile& profile, int first_day) {
  const std::array<double, days_in_year> pi = wet_day_marginals(c, profile);
  const double r = profile.persistence;
  std::array<MonthFigures, 12> months{};
  for (int m = 0; m < 12; ++m) {
    const MonthSpan span = month_span(m, first_day);
    double total = 0.0, wet = 0.0, wet_before = 0.0, wet_wet = 0.0, dry_before = 0.0, dry_wet = 0.0;
    for (int i = 0; i < span.length; ++i) {
      const std::size_t d = around(span.first + i);
      const double before = pi[around(span.first + i - 1)];
      const double p = c.rain_probability[d];
      if (pi[d] > 0.0) total += pi[d] * c.mean_rain[d];
      wet += pi[d];
      wet_before += before;
      wet_wet += before * wet_after_wet_chance(p, r);
      dry_before += 1.0 - before;
      dry_wet += (1.0 - before) * wet_after_dry_chance(p, r);
    }
    MonthFigures& f = months[day_index(m)];
    f.total_mm = total;
    f.wet_days = wet;
    double variance = month_variance(c, profile, pi, span);
    if (profile.dry_memory != no_dry_memory) {
      // With dry memory a day's chance after a dry day depends on the day
      // before that too.
      const ChainShares shares = chain_shares(c, profile);
      dry_wet = 0.0;
      for (int i = 0; i < span.length; ++i)
        dry_wet += wet_start_chance(shares, c, profile, around(span.first + i));
      variance = span_variance(c, profile, shares, span.first, span.length);
    }
    // The year's factor scales the whole month (year_factor.h), the months'
    // factors each of its runs of one model month (month_factor.h).
    if (has_month_factor(profile))
      f.sd_total_mm = std::sqrt(std::max(month_factored_variance(c, profile, pi, span, variance), 0.0));
    else
      f.sd_total_mm = std::sqrt(
          has_year_factor(profile) ? total_variance_with_factor(total, variance, profile.year_sd) : variance);
    f.wet_after_wet = wet_before > 0.0 ? wet_wet / wet_before : quiet_nan;
    f.wet_after_dry = dry_before > 0.0 ? dry_wet / dry_before : quiet_nan;
  }
  return months;
}

double annual_variance_with_month_factor(const DayCurves& c, const Profile& profile, double daily) {
  Profile plain = profile;
  plain.year_sd = plain.month_sd = 0.0f;
  const std::array<MonthFigures, 12> months = monthly_figures(c, plain, 0);
  std::array<FactorPiece, 12> pieces{};
  for (std::size_t m = 0; m < pieces.size(); ++m)
    pieces[m] = {months[m].total_mm, months[m].sd_total_mm * months[m].sd_total_mm};
  return factored_total_variance(pieces.data(), static_cast<int>(pieces.size()), daily, profile);
}

}  // namespace ombrix
