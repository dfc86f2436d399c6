#include "model/year_factor.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

// 2π in double, as <numbers> gives it.
constexpr double two_pi = 6.283185307179586;

}  // namespace

// Box–Muller's cosine branch from two rand_open01 draws: a fixed two draws
// a normal, so a year's normal sits at a fixed place of the stream (the
// ziggurat's RNOR takes a varying number, and shares its fix-up values
// across threads).
double box_muller_normal(TAV_RNG::RNG& stream) {
  const double u1 = stream.rand_open01();
  const double u2 = stream.rand_open01();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
}

double year_normal(const TAV_RNG::RNG& year_zero, std::uint64_t year) {
  TAV_RNG::RNG stream = year_zero;
  stream.discard(year_stream_draws_per_year * year);
  return box_muller_normal(stream);
}

double year_factor_of(double sigma, double z) {
  const double held = std::clamp(z, -largest_year_normal, largest_year_normal);
  return std::exp(sigma * held - 0.5 * sigma * sigma);
}

double largest_year_factor(const Profile& profile) {
  return year_factor_of(profile.year_sd, largest_year_normal);
}

YearFactors::YearFactors(const Profile& profile, const TAV_RNG::RNG& year_zero)
    : stream_(year_zero),
      sigma_(profile.year_sd),
      phi_(profile.year_ar),
      innovation_(std::sqrt(1.0 - phi_ * phi_)) {}

double YearFactors::next() {
  const double e = box_muller_normal(stream_);
  // Year 0 starts the process at its stationary law, N(0, 1).
  z_ = first_ ? e : phi_ * z_ + innovation_ * e;
  first_ = false;
  return year_factor_of(sigma_, z_);
}

double total_variance_with_factor(double mean, double variance, double sigma) {
  const double second = std::exp(sigma * sigma);
  return second * variance + (second - 1.0) * mean * mean;
}

double same_year_covariance(double mean1, double mean2, double covariance, double sigma) {
  const double second = std::exp(sigma * sigma);
  return second * covariance + (second - 1.0) * mean1 * mean2;
}

double years_apart_covariance(double mean1, double mean2, double sigma, double phi, int k) {
  // E[F_y F_(y+k)] = exp(sigma² phi^k) for the log-normal pair of
  // correlation phi^k; the daily totals of different years are independent
  // (up to the day before's link, negligible beside it).
  return std::expm1(sigma * sigma * std::pow(phi, k)) * mean1 * mean2;
}

}  // namespace ombrix
