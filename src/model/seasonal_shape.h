// The harmonic curve form: a seasonal shape with as many rainy seasons as a
// few harmonics of the year can draw, for climates the single peak of
// calcGauss cannot describe (two rainy seasons a year, a dry spell inside a
// wet season).
//
// Both curves are Fourier series over the 365-day model year, with t = 2 pi
// d / 365 for day d = 0..364:
//   logit p(d) = c0 + sum_k (a_k cos(k t) + b_k sin(k t)),  k = 1..K,
//   ln V(d)    = the same series with its own coefficients,
// p the chance that a day is rainy and V the mean rain (mm) of a rainy day.
// The curves are periodic and smooth: day 364 runs into day 0 without a jump.
//
// The curves are made as the peak curves are: the coefficients are single-
// precision floats, each day's series is summed in double precision in the
// order c0, a_1, b_1, a_2, b_2, ... with cos and sin of 2 pi j / 365 for
// j = k d mod 365, p = 1 / (1 + exp(-series)) and V = exp(series) taken in
// double and narrowed once to float. The generator then draws with them
// unchanged (Ombrix::setCurves): its occurrence cut still holds, so a day
// whose p is at most rain_probability_cut (a logit below -2.944) never rains.
#pragma once

#include <array>
#include <optional>

#include "Ombrix.h"

namespace ombrix {

// The harmonics a series may have: 1 (one rainy season) to 5 (2K + 1 = 11
// coefficients, as many as twelve monthly figures can fix).
inline constexpr int smallest_harmonics = 1;
inline constexpr int largest_harmonics = 5;
inline constexpr int largest_coefficient_count = 2 * largest_harmonics + 1;

// One Fourier series: `harmonics` K and its 2K + 1 coefficients c0, a_1,
// b_1, ..., a_K, b_K; the entries after them are not read.
struct HarmonicSeries {
  int harmonics = 1;
  std::array<float, largest_coefficient_count> coefficients{};
};

// The number of coefficients of a series of `harmonics`: 2 K + 1.
constexpr int coefficient_count(int harmonics) { return 2 * harmonics + 1; }

// The two curves in harmonic form.
struct HarmonicShape {
  HarmonicSeries probability;  // on the logit of the chance of rain
  HarmonicSeries volume;       // on the natural log of a rainy day's mean rain (mm)
};

// The value of the j-th term's function on `day`: 1 for j = 0, then cos(k t)
// for j = 2k - 1 and sin(k t) for j = 2k, t = 2 pi day / 365. The regressor
// of coefficient j, for fits. Preconditions: 0 <= day < 365, 0 <= j < 11.
double harmonic_term(int j, int day);

// The series summed on `day` in double precision (see the file's comment).
// Precondition: 0 <= day < 365, smallest_harmonics <= harmonics <= largest.
double harmonic_value(const HarmonicSeries& series, int day);

// The curves a generator draws with: p and V of every day, in single
// precision. Precondition: the harmonics in range (check_harmonic_shape).
RecordCurves harmonic_curves(const HarmonicShape& shape);

// Why a shape cannot be drawn.
struct ShapeProblem {
  enum class Kind {
    harmonics_out_of_range,  // `value` the harmonics, `day` -1
    coefficient_not_finite,  // `value` the coefficient, `day` its index
    curve                    // a curve problem of check_curves, in `curve`
  };
  Kind kind;
  bool volume;  // which series: false the probability's, true the volume's
  int day = -1;
  float value = 0.0f;
  std::optional<RecordProblem> curve;
};

// The first problem of `shape`: the probability's series, then the volume's
// (harmonics, then each coefficient), then check_curves of its curves. None
// when every day of every year it can draw is a finite number of mm, 0 or
// more.
std::optional<ShapeProblem> check_harmonic_shape(const HarmonicShape& shape);

}  // namespace ombrix
