// A model from monthly normals: the curves, in the peak form (the eight
// positional numbers of RAINPARAMETERS) or the harmonic form
// (model/seasonal_shape.h), and the profile fitted so that the model's
// closed-form monthly figures (model/monthly_figures.h) reproduce a table of
// twelve months.
//
// Method: weighted least squares on the relative misses. Each figure the
// table gives adds the square of ln(model / target) for each month, so a miss
// of 1 % counts alike in every month whatever its size: with weight 1 for the
// totals and wet days, 0.1 for p_ww, p_wd and sd_total_mm (a table whose
// columns disagree, as separately rounded normals can, keeps its totals and
// wet days, which a run must reproduce). The sum is
// minimised by NLopt's BOBYQA: a harmonic form from the linear least-squares
// fit of the series to the months' logit(wet days / days) and ln(total / wet
// days), the harmonics averaged over each month's days; the peak form from
// the three best by the sum of its starts (each curve's location in the
// month of the largest share of wet days, or rain per wet day, in both
// placements around the year's end; its width the one that falls to the
// smallest month half a year away). What the table gives decides
// what is fitted:
// - total_mm (required): with wet_days, the probability's and the volume's
//   series of K harmonics each; without, the wet-day mean's constant is held
//   at the rain per rainy day of the original model derived from the table's
//   annual total (RAINPARAMETERS(MAP, 0)), lowered where that would leave a
//   month wet on fewer than a tenth of its days (twice the occurrence cut,
//   near which a total is out of reach), and its harmonics carry a small
//   penalty (1e-4 times their squares) so that they take only the part of
//   the months' shape the probability's series cannot draw: a total alone
//   cannot tell wet days from heavier ones;
// - p_ww and p_wd (both or neither): the persistence r, in [0, 0.95];
// - sd_total_mm: gamma amounts and their shape k, in [0.1, 20] (the
//   exponential is k = 1), which set the spread of a month's total;
//   otherwise exponential amounts.
// With settings.harmonics, the harmonic form of that K. Else the form is
// chosen: the forms in the order of their numbers (K = 1: 6; the peak form:
// 7, tried only when the table gives wet_days; K = 2 to 5: 4K + 2; each with
// the profile's), the first whose fit meets every month's given total and wet
// days within normals_tolerance kept, else the fit of the smallest sum.
// Closed forms take a wet threshold of 0: a table's wet days counted above a
// threshold are fitted as the model's rainy days.
//
// Computation only: nothing here reads a file or writes text.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "model/monthly_figures.h"
#include "model/profile.h"
#include "model/seasonal_shape.h"

namespace ombrix {

// One month of the table: mean total (mm), mean wet days, P(wet | wet),
// P(wet | dry), sd of the total (mm).
struct NormalsRow {
  double total_mm = 0.0;
  std::optional<double> wet_days;
  std::optional<double> p_ww;
  std::optional<double> p_wd;
  std::optional<double> sd_total_mm;
};

// January first.
struct NormalsTable {
  std::array<NormalsRow, 12> months;
};

// What makes a table unusable: `month` (0 January) and the column's name.
struct NormalsProblem {
  int month;
  std::string column;
  std::string reason;  // e.g. "is not above 0"
};

// The first problem of `table`, months in order and columns in the order of
// NormalsRow: total_mm a finite number above 0; wet_days above 0 and below
// the month's days; p_ww and p_wd in (0, 1), both given or neither, in every
// month alike (as every optional column: given in all months or in none);
// sd_total_mm above 0.
std::optional<NormalsProblem> check_normals(const NormalsTable& table);

// The largest relative miss of a total or wet days normals_fit takes as met
// in choosing K.
inline constexpr double normals_tolerance = 0.01;

// The most harmonics a table's fit tries: 2K + 1 = 11 coefficients per curve
// for 12 months' figures. A sixth harmonic would bring 13, more than the
// months can tell apart (its sine is zero at every month's middle).
inline constexpr int largest_normals_harmonics = 5;

struct NormalsFitSettings {
  int harmonics = 0;  // 0: chosen (see above); else 1 to 3
  // The common-year day (0 to 364) of the model's day 0: 212 for 1 August,
  // the model's own year.
  int first_day = 212;
};

struct NormalsFitResult {
  bool peak_form = false;  // the peak form kept: `peak`; else the harmonic `shape`
  HarmonicShape shape;
  // The peak form's eight positional numbers (and a factor of 0).
  RAINPARAMETERS peak{0.0f, 0.0f, 0.0f, probability_curve_shape, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  Profile profile;
  int parameter_count = 0;              // the curves' and the profile's fitted numbers
  std::array<MonthFigures, 12> fitted;  // the closed forms of the curves and profile
  double largest_miss = 0.0;            // of a given total or wet days, relative
  double sum_of_squares = 0.0;          // of the log misses minimised
  bool wet_days_assumed = false;        // the table had no wet_days
  bool converged = false;
  std::string status;  // NLopt's last result, for messages
};

// Precondition: check_normals(table) finds nothing; settings in range.
NormalsFitResult fit_normals(const NormalsTable& table, const NormalsFitSettings& settings);

}  // namespace ombrix
