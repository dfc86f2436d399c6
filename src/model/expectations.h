// Closed-form figures of the rain model for one parameter record.
//
// Everything here is derived from the generator's own single-precision curves
// (built by the same calcGauss), widened to double, with the generator's
// occurrence rule: a day whose probability value is at most 0.05 is never
// rainy, a value of 1 or more makes it rainy every year. Days are independent;
// a rainy day's rain is exponential with the volume curve's value as its mean.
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

// The q-quantile (0 <= q < 1) of one day's rain drawn over a whole year, that is
// of the mixture of the 365 days' distributions: the smallest x with
// P(rain <= x) >= q. 0 when the dry share alone reaches q. NaN when q is outside
// [0, 1) or a day that can rain has a mean that is not a positive finite number.
double daily_rain_quantile(const DayCurves& curves, double q);

}  // namespace ombrix
