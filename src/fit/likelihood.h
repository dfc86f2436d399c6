// The log-likelihoods the fit maximises, in the forms its searches take (a
// parameter vector) beside the public forms of fit/fit.h (RAINPARAMETERS as
// the generator reads them). Internal to the fit.
#pragma once

#include <array>
#include <vector>

#include "fit/fit.h"
#include "fit/observed.h"
#include "model/Ombrix.h"

namespace ombrix::fit_detail {

// The probability curve's shape, widened as the likelihoods use it.
inline constexpr double probability_shape = probability_curve_shape;

// Keeps the logarithms finite where a curve reaches 0 or 1.
inline constexpr double tiny = 1e-300;

// ln of the largest power width^shape and distance^shape (distance up to 365
// days) that single precision holds with room to spare (FLT_MAX is e^88.7).
inline constexpr double max_log_power = 85.0;

// calcGauss's curve of one set of parameters in double precision, to be read
// on many days: the width's power, the same on every day, is taken once.
// at(day) equals curve(...) with the same parameters bit for bit.
class PeakCurve {
public:
  PeakCurve(double amplitude, double location, double width, double shape);
  // The curve at `day` (0..364).
  double at(int day) const;

private:
  double amplitude_, location_, shape_, denominator_;
};

// calcGauss's curve at `day` (0..364) in double precision.
double curve(double amplitude, double location, double width, double shape, int day);

// x = amplitude, location, width: the occurrence's Bernoulli log-likelihood
// of the record's rainy and dry days.
double bernoulli_log_likelihood(const DayTotals& t, const double* x);
// x = amplitude, location, width, shape: the exponential amounts'.
double exponential_log_likelihood(const DayTotals& t, const double* x);

// What the profile's likelihoods read: the occurrence's sums and transitions
// (both restricted to the days above the cut for the cut model), and the
// rainy days, one by one and summed per day.
struct ProfileData {
  DayTotals totals;
  DayTransitions transitions;
  const std::vector<WetDay>* wet = nullptr;
  std::array<double, days_in_year> log_rain{};  // sum of ln y per day, for the gamma
};

ProfileData profile_data(const FitData& data);

// Day d's part of the Markov occurrence's log-likelihood under probability p
// (in (0, 1)) and persistence r, log_stay_dry being ln(1 - r): days without a
// usable day before take p, the others the chain's chance given it.
double markov_day(const DayTotals& t, const DayTransitions& m, std::size_t d, double p, double r,
                  double log_stay_dry);

// x = amplitude, location, width, persistence: the Markov occurrence's.
double markov_log_likelihood(const ProfileData& data, const double* x);
// x = the four volume parameters, then w and a (the mixture) or k (the gamma).
double mixture_log_likelihood(const ProfileData& data, const double* x);
double gamma_log_likelihood(const ProfileData& data, const double* x);

// The volume curve on every day at the last volume parameters asked for. A
// search of the amounts often moves only the family's own parameters (BOBYQA's
// first model steps one coordinate at a time, and so do the standard errors'
// differences), and the curve is a power and an exponential per day of the
// year: kept, it is built again only when one of its four parameters changes.
// The values are those volume_days gives, bit for bit. One cache serves one
// search at a time (it is not for sharing across threads).
class VolumeCurveCache {
public:
  using Days = std::array<double, days_in_year>;
  // The curve at x[0..3] (as mixture_log_likelihood reads them), each value at
  // least `tiny`; nullptr where the curve's power overflows single precision.
  const Days* at(const double* x);

private:
  std::array<double, 4> key_{};
  bool filled_ = false;
  bool finite_ = false;
  Days values_{};
};

// The same likelihoods through a cache of the volume curve; equal to the
// forms above to the last bit.
double mixture_log_likelihood(const ProfileData& data, const double* x, VolumeCurveCache& cache);
double gamma_log_likelihood(const ProfileData& data, const double* x, VolumeCurveCache& cache);

}  // namespace ombrix::fit_detail
