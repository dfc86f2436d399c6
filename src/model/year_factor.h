// Year-to-year variability: a latent factor that scales every rainy day's
// rain of a simulated year.
//
// Year y of a series draws with the factor F_y = exp(sigma·Z_y − sigma²/2),
// so E[F_y] = 1 and the long-run mean of every total is the daily model's.
// Z_y is standard normal, an AR(1) process across the years of one series:
//   Z_0 = e_0,  Z_y = phi·Z_(y−1) + sqrt(1 − phi²)·e_y,
// e_y independent standard normals, so every Z_y is standard normal and
// corr(Z_y, Z_(y+k)) = phi^k. Only the amounts are scaled: the occurrence,
// and so every wet-day and spell figure, stays the daily model's, and the
// factor's mean of 1 keeps the mean total exactly (a factor on the
// probability would be clipped at 1 and move the mean).
//
// The normals come from a stream of their own (year_stream_seed), two
// rand_open01 draws a year (Box–Muller's cosine branch), so e_y is the
// stream's state jumped 2·y steps: any year's e_y is drawn without the years
// before it, and the generator's own stream (730 uniforms a year) and the
// leap stream keep every draw in its place. The AR(1) factor of year y needs
// the e's of the years before it: YearFactors steps through them in year
// order, one normal a year.
#pragma once

#include <cstdint>
#include <optional>

#include "profile.h"
#include "rng/rng.h"

namespace ombrix {

// The year stream of a run of seed `seed`: the seed exclusive-or 0x85EBCA6B
// (the first finalisation multiplier of MurmurHash3, an odd constant with
// well-spread bits; the leap stream uses the golden-ratio constant, so the
// three streams start from different states for every seed), and 1 where
// that gives 0, a seed RNG must not take.
inline constexpr std::uint32_t year_stream_mix = 0x85EBCA6Bu;
constexpr std::uint32_t year_stream_seed(std::uint32_t seed) {
  const std::uint32_t mixed = seed ^ year_stream_mix;
  return mixed != 0 ? mixed : 1u;
}

// The year stream's draws a year.
inline constexpr std::uint64_t year_stream_draws_per_year = 2;

// The largest |e_y|: Box–Muller's radius sqrt(−2 ln u) at the smallest
// rand_open01 value 2^-33, sqrt(66 ln 2).
inline constexpr double largest_year_normal = 6.7637;

// The ranges the profile's fields take: sigma in [0, largest_year_sd], phi in
// (−1, 1). A sigma of 1 already gives a coefficient of variation of the
// factor of sqrt(e − 1) = 1.31, beyond any record's year-to-year spread, and
// a largest factor of exp(6.7637 − 0.5) = 526.
inline constexpr float largest_year_sd = 1.0f;

// Whether `profile` draws a yearly factor: year_sd above 0.
constexpr bool has_year_factor(const Profile& profile) { return profile.year_sd > 0.0f; }

// A standard normal from two rand_open01 draws u1, u2 of `stream`:
// sqrt(−2 ln u1)·cos(2π u2), the normal both the yearly and the monthly
// factor draw.
double box_muller_normal(TAV_RNG::RNG& stream);

// The standard normal e_y of year `year` (0 or more) of the stream whose
// state at year 0 is `year_zero`: the state jumped 2·year steps, then
// sqrt(−2 ln u1)·cos(2π u2) of two rand_open01 draws u1, u2.
double year_normal(const TAV_RNG::RNG& year_zero, std::uint64_t year);

// The factor exp(sigma·z − sigma²/2) in double precision.
double year_factor_of(double sigma, double z);

// The largest factor a profile in range can draw. An AR(1) Z_y can exceed
// the largest |e| (by up to 1/(1 − |phi|) in principle), so the factor takes
// Z_y held within ±largest_year_normal (the recursion runs on unheld): a
// change below one year in 10^10 for phi = 0, and a bound on every year's
// rain: exp(sigma·6.7637 − sigma²/2), at most 526.
double largest_year_factor(const Profile& profile);

// The factors of a series' years in year order, from year 0.
class YearFactors {
public:
  // Precondition: check_profile(profile) finds nothing.
  YearFactors(const Profile& profile, const TAV_RNG::RNG& year_zero);
  // The factor of the next year (year 0 first).
  double next();

private:
  TAV_RNG::RNG stream_;
  double sigma_;
  double phi_;
  double innovation_;  // sqrt(1 − phi²)
  double z_ = 0.0;
  bool first_ = true;
};

// The variance of a total T = F·S of the daily model's total S (mean m,
// variance v) under a factor of log-sd sigma independent of S (the law of
// total variance): e^(sigma²)·v + (e^(sigma²) − 1)·m².
double total_variance_with_factor(double mean, double variance, double sigma);
// The covariance of two totals of one year (F·S1, F·S2) with S1 and S2 of
// covariance c: e^(sigma²)·c + (e^(sigma²) − 1)·m1·m2; and of totals of years
// k apart (k ≥ 1, the daily totals independent): (e^(sigma²·phi^k) − 1)·m1·m2.
double same_year_covariance(double mean1, double mean2, double covariance, double sigma);
double years_apart_covariance(double mean1, double mean2, double sigma, double phi, int k);

}  // namespace ombrix
