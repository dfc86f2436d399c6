// Closed forms of the occurrence chain with dry memory (dry_memory.h) over
// a year of curves: the states' shares on each day at the chain's yearly
// fixed point, the chance of a wet-spell start, and the variance of a span's
// total. The figures of expectations.h and monthly_figures.h take these
// where a profile has dry memory; without it they keep the first-order
// chain's own sums.
#pragma once

#include <array>

#include "model/expectations.h"

namespace ombrix {

// After each day d, at the fixed point of the chain's year (the state after
// day 364 is the state before day 0): the chances that d is rainy, dry
// after a rainy day, and dry after a dry day; they sum to 1 on every day.
struct ChainShares {
  std::array<double, days_in_year> wet{};
  std::array<double, days_in_year> dry_after_wet{};
  std::array<double, days_in_year> dry_after_dry{};
};
// Precondition: check_profile(profile) finds nothing.
ChainShares chain_shares(const DayCurves& curves, const Profile& profile);

// The chance that day d (0..364) is rainy after a dry day: the start of a
// wet spell, and the end of a dry one.
double wet_start_chance(const ChainShares& shares, const DayCurves& curves, const Profile& profile,
                        std::size_t d);

// The variance (mm^2) of the total of `length` days from day `first`
// (around the end of the year), each day's own and twice each pair's
// covariance V_d V_e pi_d (P(e rainy | d rainy) - pi_e), the chance given
// d found by running the chain on from a rainy day.
double span_variance(const DayCurves& curves, const Profile& profile, const ChainShares& shares, int first,
                     int length);

}  // namespace ombrix
