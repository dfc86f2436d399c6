// Closed-form figures of the rain model for one parameter record.
//
// Everything here is derived from the generator's own single-precision curves
// (built by the same calcGauss), widened to double, with the generator's
// occurrence rule: a day whose probability value is at most 0.05 is never
// rainy, a value of 1 or more makes it rainy every year. Days are independent;
// a rainy day's rain is exponential with the volume curve's value as its mean:
// the original model. Under a model profile (profile.h), ProfileFigures below
// gives the figures of the chain of rainy days and of the profile's amounts.
// All results are double precision; rain in mm, counts per 365-day year.
#pragma once

#include <array>

#include "Ombrix.h"

namespace ombrix {

// The two per-day curves as the generator applies them.
struct DayCurves {
  // Chance that the day is rainy: 0 where the curve is at most 0.05 (or not a
  // number), min(curve, 1) otherwise.
  std::array<double, days_in_year> rain_probability;
  // Mean rain (mm) of the day when it is rainy: the volume curve.
  std::array<double, days_in_year> mean_rain;
};

// The curves of a generator built on `p` (field 3 and field 8 are not read).
DayCurves day_curves(const RAINPARAMETERS& p);
// The same for any pair of curves a generator draws with (Ombrix::setCurves).
DayCurves day_curves(const RecordCurves& record);

// A run of days of the year, both ends included.
struct DayBlock {
  int first;
  int last;
};

// Twelve blocks of the year with the lengths of the calendar months from
// August (the year's day 0 is 1 August): 0-30, 31-60, 61-91, ..., 334-364.
inline constexpr std::array<DayBlock, 12> year_blocks = {{{0, 30},
                                                          {31, 60},
                                                          {61, 91},
                                                          {92, 121},
                                                          {122, 152},
                                                          {153, 183},
                                                          {184, 211},
                                                          {212, 242},
                                                          {243, 272},
                                                          {273, 303},
                                                          {304, 333},
                                                          {334, 364}}};

// The climate figures of one series or one record, with the same meanings
// whether they are expected (from a record's curves), simulated (from a run)
// or observed (from a station's record): per 365-day year, rain in mm.
struct ClimateFigures {
  double annual_mean;         // mean annual total (mm)
  double annual_sd;           // its standard deviation (mm)
  double rainy_days;          // mean rainy days a year
  double rain_per_rainy_day;  // mean annual total / mean rainy days (mm); NaN without rainy days
  int wettest_day;            // day with the highest mean rain (the first of equals); -1 if none rains
  std::array<double, 12> block_means;  // mean total of each of year_blocks (mm)
  // Long-run mean length (days) of a run of dry days, runs crossing from one
  // year into the next: mean dry days / mean dry spells a year.
  // Infinite when no day can be rainy, NaN when no day can be dry.
  double mean_dry_spell;
};

// The expected figures of a record, in closed form.
ClimateFigures expectations(const DayCurves& curves);
ClimateFigures expectations(const RAINPARAMETERS& p);
// The same under `profile`: for the original profile exactly the above; for
// any other, the annual total's mean and standard deviation, the rainy days,
// the rain per rainy day, the block means and the mean dry spell of the
// chain at its yearly fixed point (profile_figures, wet_day_marginals).

// The q-quantile (0 <= q < 1) of one day's rain drawn over a whole year, that is
// of the mixture of the 365 days' distributions: the smallest x with
// P(rain <= x) >= q. 0 when the dry share alone reaches q. NaN when q is outside
// [0, 1) or a day that can rain has a mean that is not a positive finite number.
double daily_rain_quantile(const DayCurves& curves, double q);

// The figures of a record's series under a profile, in closed form. The
// chain is the generator's: day d's chance of rain is a_d = P(wet | day
// before wet) = p + r(1 - p) and b_d = P(wet | day before dry) = p(1 - r),
// with p the day's rain_probability (0 on cut days, so a_d = b_d = 0), and
// day 0 follows day 364, as a long series runs on from year to year. Its
// day marginals pi_d (the chance day d is rainy) are the chain's periodic
// fixed point: pi_d = pi_(d-1) a_d + (1 - pi_(d-1)) b_d around the year, the
// state the series settles into whatever its first day (the difference
// shrinks by r on every day above the cut). For r = 0, pi_d = p_d.
// Sums run over d = 0..364 with d - 1 around the year; per 365-day year.
struct ProfileFigures {
  double wet_days;  // expected rainy days a year: sum pi_d
  // The annual total (mm) of days 0..364 of a year at the fixed point: its
  // mean sum pi_d V_d, and its standard deviation from the days' variances
  // pi_d E[A_d^2] - (pi_d V_d)^2 and covariances V_d V_e pi_d (1 - pi_d)
  // prod_(j = d+1..e) (a_j - b_j) for d < e within the year.
  double annual_mean;
  double annual_sd;
  // annual_mean / wet_days (mm); NaN without rainy days.
  double rain_per_rainy_day;
  // The day with the highest mean rain pi_d V_d (the first of equals); -1 if none rains.
  int wettest_day;
  // P(wet | wet): the long-run share of rainy days followed by a rainy day,
  // sum pi_(d-1) a_d / sum pi_(d-1) (each day's a_d weighted by the chance
  // that the day before is rainy). NaN when no day can be rainy.
  double wet_after_wet;
  // P(wet | dry): sum (1 - pi_(d-1)) b_d / sum (1 - pi_(d-1)), the same for
  // dry days. NaN when no day can be dry.
  double wet_after_dry;
  // Mean lengths (days) of runs of rainy and of dry days, runs crossing from
  // one year into the next: expected rainy (dry) days over the expected
  // number of wet-spell starts, sum (1 - pi_(d-1)) b_d, which equals the
  // number of dry-spell starts at the fixed point. A spell that cannot end
  // is infinite; a kind of day that cannot occur gives NaN.
  double mean_wet_spell;
  double mean_dry_spell;
  // Lag-1 autocorrelation of occurrence, pooled over the year, as the
  // Pearson correlation of (day, next day) pairs of a long series estimates
  // it: (m11 - m^2) / (m (1 - m)), m = mean pi_d, m11 = mean pi_(d-1) a_d.
  // The season adds to it: for r = 0 it is the curve's variance share, not 0;
  // for a constant p it is r. NaN when every day is rainy or every day dry.
  double lag1_correlation;
  // A rainy day's rain (mm) drawn over the year: the mixture of the days'
  // amount distributions weighted by pi_d. Its coefficient of variation
  // (sd / mean) and its 50th, 95th and 99th percentiles (wet_day_quantile).
  // NaN without rainy days or when a day that can rain has a mean that is not
  // a positive finite number.
  double wet_day_cv;
  double wet_day_p50;
  double wet_day_p95;
  double wet_day_p99;
};

// E[A^2] / V^2 of a rainy day's amount A of mean V under `profile`: 2 for
// the exponential, 2 (w a^2 + (1 - w) b^2) for the mixture, 1 + 1/k for the
// gamma; with a tail the spliced law's (tail_second_moment_share).
double amount_second_moment_share(const Profile& profile);

// The day marginals pi_d of the chain under `profile` (see ProfileFigures).
// Precondition: check_profile(profile) finds nothing.
std::array<double, days_in_year> wet_day_marginals(const DayCurves& curves, const Profile& profile);

// The q-quantile (0 <= q < 1) of a rainy day's rain over the year under
// `profile`: the smallest x with F(x) >= q for F = sum pi_d F_d / sum pi_d,
// F_d day d's amount distribution (exponential of mean V_d; the mixture
// w Exp(a V_d) + (1 - w) Exp(b V_d); gamma of shape k and mean V_d; with a
// tail, the spliced law of model/tail.h, mean V_d), found by
// bisection to a relative 1e-13. NaN as for wet_day_cv, or q outside [0, 1).
// For the original profile it is daily_rain_quantile at
// 1 - (1 - q) * (rainy days / 365).
double wet_day_quantile(const DayCurves& curves, const Profile& profile, double q);

// The q-quantile (0 <= q < 1) of one day's rain drawn over the whole year,
// dry days included, under `profile`: the smallest x with
// (1/365) sum pi_d P(A_d <= x) + (1 - sum pi_d / 365) >= q, the days' amount
// distributions as for wet_day_quantile, weighted by the chain's marginals.
// 0 when the dry share alone reaches q; NaN as for wet_day_quantile. For the
// original profile it is daily_rain_quantile, bit for bit.
double daily_rain_quantile(const DayCurves& curves, const Profile& profile, double q);

// A yearly factor (year_factor.h) adds its share to the annual total's
// standard deviation (the law of total variance: e^(sigma^2) v + (e^(sigma^2)
// - 1) m^2) and to the rainy day's cv ((1 + cv^2) e^(sigma^2) - 1 under the
// root); the percentiles stay those of a year of factor 1.
// The largest daily rain of a 365-day year (days 0 to 364) under `profile`,
// the chain at its fixed point on the day before day 0: its distribution
// P(max <= x) (a forward pass over the year's wet and dry states, each day
// above x only when rainy and its amount above x), the x of the T-year return
// level, P(max > x) = 1 / T (T > 1, bisection to a relative 1e-13; NaN for
// T <= 1), and the mean, the integral of P(max > x) (Simpson's rule on a
// log scale, to a relative 1e-6 or better). NaN where a day that can rain
// has a mean that is not a positive finite number.
double annual_maximum_cdf(const DayCurves& curves, const Profile& profile, double x);
double annual_maximum_return_level(const DayCurves& curves, const Profile& profile, double years);
double annual_maximum_mean(const DayCurves& curves, const Profile& profile);

ProfileFigures profile_figures(const DayCurves& curves, const Profile& profile);
ProfileFigures profile_figures(const RAINPARAMETERS& p, const Profile& profile);

ClimateFigures expectations(const DayCurves& curves, const Profile& profile);

}  // namespace ombrix
