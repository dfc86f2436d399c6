// Closed-form figures of each calendar month, for any pair of day curves and
// any profile: what monthly normals publish, so that a model can be compared
// with them or fitted to them.
//
// The chain is the generator's (expectations.h, ProfileFigures): day d rainy
// with chance a_d = p + r(1 - p) after a rainy day and b_d = p(1 - r) after a
// dry one, at its periodic fixed point pi_d (wet_day_marginals), day 0
// following day 364. A month is a run of model days in calendar order; a month
// that the model's day 0 splits runs on from day 364 into day 0, as a long
// series does. Every figure is per month of one 365-day year; rain in mm; a
// rainy day is a day the generator makes rainy (a wet threshold of 0).
#pragma once

#include <array>

#include "expectations.h"

namespace ombrix {

struct MonthFigures {
  double total_mm;     // mean total: sum of pi_d V_d over the month's days
  double wet_days;     // mean number of rainy days: sum of pi_d
  double sd_total_mm;  // standard deviation of the total, from the days'
                       // variances and the chain's covariances within the month,
                       // and the yearly factor's (year_factor.h) when there is one
  // P(wet | day before wet) and P(wet | day before dry) over the month's days,
  // each day's chance weighted by the chance of the day before's state (the
  // day before the month's first day included): NaN where that state cannot occur.
  double wet_after_wet;
  double wet_after_dry;
};

// The model days of calendar month `month` (0 January to 11 December) when
// model day 0 is day `first_day` (0 to 364) of a common year: its first
// model day and its length in days (of a common year).
struct MonthSpan {
  int first;
  int length;
};
MonthSpan month_span(int month, int first_day);

// The twelve months' figures, January first. Preconditions: 0 <= first_day <
// 365; check_profile(profile) finds nothing.
std::array<MonthFigures, 12> monthly_figures(const DayCurves& curves, const Profile& profile, int first_day);

// The variance (mm²) of a 365-day year's total under the profile's yearly and
// monthly factors (month_factor.h: factored_total_variance of the twelve
// model months, their daily-model means and variances), `daily` being the
// daily model's own variance of the year's total. Precondition:
// has_month_factor(profile).
double annual_variance_with_month_factor(const DayCurves& curves, const Profile& profile, double daily);

}  // namespace ombrix
