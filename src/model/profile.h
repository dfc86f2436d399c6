// The model profile: what a generator adds to the two seasonal curves.
//
// The default profile is the original model, bit for bit: each day rainy
// independently with the probability curve, a rainy day's rain exponential
// with the volume curve as its mean. The other settings keep both curves'
// meaning (p(d) stays the chance that day d is rainy, V(d) the mean rain of a
// rainy day) and change how days follow each other and how amounts spread.
#pragma once

#include <optional>

#include "dry_memory.h"

namespace ombrix {

// How a rainy day's amount spreads about the volume curve V(d) (its mean).
enum class AmountFamily {
  exponential,  // exponential with mean V(d): the original model
  mixture,      // two exponentials: mean a·V(d) with weight w, else b·V(d), w·a + (1 − w)·b = 1
  gamma         // gamma with shape k and mean V(d)
};

struct Profile {
  // Wet-day persistence r, in [0, 1): the lag-1 correlation of occurrence.
  // With p the day's probability (0 on days at or below the occurrence cut,
  // which stay never rainy whatever the day before):
  //   P(wet | previous day wet) = p + r·(1 − p),
  //   P(wet | previous day dry) = p·(1 − r).
  // 0 is the original model's independent days.
  float persistence = 0.0f;
  AmountFamily amounts = AmountFamily::exponential;
  // mixture: the weight w in [0, 1) of the light component and its mean a in
  // (0, 1] as a share of V(d); the heavy one's share b = (1 − w·a) / (1 − w).
  float mix_weight = 0.0f;
  float mix_light = 1.0f;
  // gamma: the shape k, finite and > 0 (1 is the exponential).
  float gamma_shape = 1.0f;
  // Year-to-year variability (year_factor.h): each simulated year's rain
  // times exp(sigma·Z_y − sigma²/2), Z_y an AR(1) standard normal across
  // years. year_sd is sigma in [0, 1] (0: no factor, the draws above
  // unchanged); year_ar is phi in (−1, 1), read only when year_sd is above 0.
  float year_sd = 0.0f;
  float year_ar = 0.0f;
  // Dry-spell memory m in [min_dry_memory, max_dry_memory] (dry_memory.h):
  // the chance of rain after two or more dry days over the chance after
  // exactly one. 1 (no_dry_memory) is the first-order chain above.
  float dry_memory = no_dry_memory;
  // A generalized Pareto tail above the family's tail_quantile-quantile
  // (model/tail.h): tail_quantile q in (0, 1), or 0 (the default) for none;
  // tail_shape xi in [-0.5, 0.5), 0 without a tail. V(d) stays the mean.
  float tail_shape = 0.0f;
  float tail_quantile = 0.0f;
  // Month-to-month variability (month_factor.h): each model month's rain
  // times exp(s·Z_k − s²/2), Z_k an AR(1) standard normal across consecutive
  // months, times the yearly factor when there is one. month_sd is s in
  // [0, 1] (0: no factor, the draws above unchanged); month_ar is r in
  // (−1, 1), read only when month_sd is above 0.
  float month_sd = 0.0f;
  float month_ar = 0.0f;
};

// Whether the amounts have a generalized Pareto tail.
constexpr bool has_tail(const Profile& profile) { return profile.tail_quantile != 0.0f; }

// Whether `profile` draws exactly as the original model: persistence 0, no
// dry memory, exponential amounts (a mixture with w = 0 or a = 1, or a gamma
// of shape 1, counts only as the same distribution, not the same draws) and no
// tail.
constexpr bool is_original(const Profile& profile) {
  return profile.persistence == 0.0f && profile.amounts == AmountFamily::exponential &&
         profile.dry_memory == no_dry_memory && !has_tail(profile);
}

// A profile's occurrence chances for a day of chance p (0 on a cut day, at
// most 1) and persistence r, in double precision: the generator's thresholds
// and the closed-form figures both use these. A day of chance 0 is never
// rainy, after a wet day too: the occurrence cut still means no rain, and p
// stays each day's unconditional chance.
constexpr double wet_after_wet_chance(double p, double r) { return p > 0.0 ? p + r * (1.0 - p) : 0.0; }
constexpr double wet_after_dry_chance(double p, double r) { return p * (1.0 - r); }

// The family's name: "exponential", "mixture" or "gamma".
const char* amount_family_name(AmountFamily family);

// A field of a profile outside its range.
struct ProfileProblem {
  enum class Field {
    persistence,
    amounts,
    mix_weight,
    mix_light,
    gamma_shape,
    year_sd,
    year_ar,
    dry_memory,
    tail_shape,
    tail_quantile,
    month_sd,
    month_ar
  };
  Field field;
  float value;  // the field's value (for amounts, its enumerator as a number)
};

// The field's name as the profile's options say it: "persistence",
// "amounts", "mix weight", "mix light share", "gamma shape", "year sd",
// "year ar", "dry memory", "tail shape", "tail quantile", "month sd",
// "month ar".
const char* profile_field_name(ProfileProblem::Field field);

// The first field of `profile` outside its range, in the order of the
// struct: persistence in [0, 1), amounts one of the three families, mix_weight
// in [0, 1), mix_light in (0, 1], gamma_shape finite and above 0, year_sd in
// [0, 1], year_ar in (−1, 1), dry_memory in [min_dry_memory, max_dry_memory],
// tail_shape in [-0.5, 0.5) (and 0 when tail_quantile is 0: a shape without a
// tail is refused as the tail quantile's), tail_quantile 0 or in (0, 1),
// month_sd in [0, 1], month_ar in (−1, 1).
// Every field
// is checked whatever the family (the defaults are all in range), so NaN
// fails everywhere. None when the profile can be drawn.
std::optional<ProfileProblem> check_profile(const Profile& profile);

// Where single precision cannot carry the amounts a profile in range draws.
// A rainy day's rain is narrowed to float, so a draw below 2^-150 mm becomes
// 0 mm: a "rainy" day without rain.
// - gamma: a gamma(k, 1) deviate X times V/k narrows to 0 when X is below
//   2^-150 k / V. Even at the largest volume a float holds (FLT_MAX) the share
//   of such days, P(X < 2^-150 k / FLT_MAX) ~ x^k / Gamma(k + 1) (the lower
//   incomplete gamma's leading term; x is below 1e-80), exceeds
//   vanishing_share_bound below a shape of about 0.07095; at a volume of 10 mm
//   it is then already ~4e-4. A shape where the share exceeds the bound is
//   refused.
// - mixture (weight w above 0): each component is drawn from its part of the
//   2^32 values of the draw, w and 1 - w of them; with fewer than
//   2^14 (a weight below 2^-18) its exponential is cut at ln 2^14 = 9.7 means
//   and loses up to 0.07% of its mean, and a component of weight 1e-6 is not
//   drawn once in 20 years of rainy days while it holds nearly all the mean.
//   A light mean a below 2^-24 adds w·a to 1 - w·a below half a float's step
//   at 1: the light component's rain is lost next to the volume's own
//   rounding.
// - tail (tail_quantile q above 0): the share 1 - q of draws above the
//   threshold takes (1 - q) 2^32 of the draw's values; below 2^-18 of them
//   (as for a mixture's component) the tail is refused.
// The profile's field and value where one of these holds, else none.
// Precondition: check_profile(profile) finds nothing.
inline constexpr double vanishing_share_bound = 1e-6;
inline constexpr double smallest_mix_component = 1.0 / 262144.0;  // 2^-18: 2^14 of the 2^32 draw values
inline constexpr double smallest_mix_light = 1.0 / 16777216.0;    // 2^-24: half of FLT_EPSILON
std::optional<ProfileProblem> check_precision(const Profile& profile);

// P(X < x) for X gamma(k, 1), for x far below 1 (x below 1e-10 keeps its
// relative error below 1e-10): the lower incomplete gamma's leading term
// x^k / Gamma(k + 1). Precondition: k > 0 and finite, 0 <= x.
double gamma_share_below(double k, double x);

// Q(k, x) = Gamma(k, x) / Gamma(k), the regularized upper incomplete gamma
// function, for k > 0 and x >= 0 (1 at x <= 0), with log_gamma_k = ln
// Gamma(k) given by the caller (so a caller of many x takes it once): to
// double precision's rounding, the same bits on every machine.
double gamma_upper_share(double k, double log_gamma_k, double x);

// The share of a gamma profile's rainy days that narrow to 0 mm at the largest
// volume a float holds (see check_precision).
double gamma_vanishing_share(double k);

}  // namespace ombrix
