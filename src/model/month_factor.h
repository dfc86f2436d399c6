// Month-to-month variability: a latent factor that scales every rainy day's
// rain of a month of a simulated year.
//
// Month m (0 to 11) of year y is the model's own calendar month: the run of
// model days month_span(m, 0) (monthly_figures.h) gives, day 0 taken as the
// first of January, the blocks the yearly factor's fit also cuts. Its rain is
// scaled by G_k = exp(s·Z_k − s²/2), k = 12·y + m, so E[G_k] = 1 and every
// mean total stays the daily model's. Z_k is standard normal, an AR(1)
// process across consecutive months, across year ends too:
//   Z_0 = e_0,  Z_k = r·Z_(k−1) + sqrt(1 − r²)·e_k,
// so corr(Z_k, Z_(k+j)) = r^j. Only the amounts are scaled, as by the yearly
// factor: a factor on the probability would be clipped at 1 and move the
// mean, and the occurrence (every wet-day and spell figure, which the daily
// chain already fits) keeps its closed forms. The monthly factor combines
// with the yearly one: a day's rain is scaled by the product F_y·G_k, the two
// independent, so each keeps its meaning and the fit of one is read with the
// other held.
//
// A 29 February (a Gregorian series) follows a model day; it takes the
// factor of that day's month (28 February's in a series starting on 1
// January: February's).
//
// The normals come from a stream of their own (month_stream_seed),
// month_stream_draws_per_year = 12 rand_open01 draws a year (six Box–Muller
// pairs, both branches: months 2p and 2p + 1 share a pair), so year y's
// normals are the stream jumped 12·y steps and the generator's, the leap and the year
// streams keep every draw in place. The AR(1) needs the months before:
// MonthFactorStream steps through them in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "profile.h"
#include "rng/rng.h"

namespace ombrix {

// The month stream of a run of seed `seed`: the seed exclusive-or 0xC2B2AE35
// (the second finalisation multiplier of MurmurHash3; the year stream uses
// the first, the leap stream the golden-ratio constant, so the four streams
// start from different states for every seed), and 1 where that gives 0.
inline constexpr std::uint32_t month_stream_mix = 0xC2B2AE35u;
constexpr std::uint32_t month_stream_seed(std::uint32_t seed) {
  const std::uint32_t mixed = seed ^ month_stream_mix;
  return mixed != 0 ? mixed : 1u;
}

// The month stream's draws a year: two for each pair of months.
inline constexpr std::uint64_t month_stream_draws_per_year = 12;

// The ranges of the profile's month_sd, s in [0, largest_month_sd], and
// month_ar, r in (−1, 1): as the yearly factor's, for the same reasons.
inline constexpr float largest_month_sd = 1.0f;

// Whether `profile` draws a monthly factor: month_sd above 0.
constexpr bool has_month_factor(const Profile& profile) { return profile.month_sd > 0.0f; }

// The model month (0 to 11) of each model day: the m whose month_span(m, 0)
// holds it, the months of a common year's lengths from day 0. Made at
// compile time, so the generator's per-day lookup costs one load.
constexpr std::array<std::uint8_t, 365> model_month_table() {
  constexpr std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::array<std::uint8_t, 365> table{};
  std::size_t day = 0;
  for (std::size_t m = 0; m < lengths.size(); ++m)
    for (int i = 0; i < lengths[m]; ++i) table[day++] = static_cast<std::uint8_t>(m);
  return table;
}
inline constexpr std::array<std::uint8_t, 365> model_months = model_month_table();

// The model month of model day `day` (0 to 364).
constexpr int model_month_of_day(int day) { return model_months[static_cast<std::size_t>(day)]; }

// The largest factor a profile in range can draw: exp(s·6.7637 − s²/2), Z
// held within ±largest_year_normal as the yearly factor holds it.
double largest_month_factor(const Profile& profile);

// The largest product of the yearly and the monthly factor (1 without
// either).
double largest_rain_factor(const Profile& profile);

// One year's twelve factors, January first.
using MonthFactorArray = std::array<double, 12>;

// The factors of a series' months in order, from month 0 of year 0.
class MonthFactorStream {
public:
  // Precondition: check_profile(profile) finds nothing.
  MonthFactorStream(const Profile& profile, const TAV_RNG::RNG& month_zero);
  // The twelve factors of the next year (year 0 first).
  MonthFactorArray next_year();

private:
  TAV_RNG::RNG stream_;
  double sigma_;
  double ar_;
  double innovation_;  // sqrt(1 − r²)
  double z_ = 0.0;
  bool first_ = true;
};

// The standard normal e_k of month `month` (0 to 11) of year `year` of the
// stream whose state at year 0 is `month_zero`: the stream jumped
// 12·year + 2·(month / 2) steps, then Box–Muller's cosine branch for an
// even month and its sine branch for an odd one.
double month_normal(const TAV_RNG::RNG& month_zero, std::uint64_t year, int month);

// The variance of a total made of consecutive pieces, piece j lying in model
// month j (in order; j − i months apart for pieces i < j), each scaled by its
// month's factor and all by the year's: T = F·sum_j G_j S_j. `mean` and
// `variance` are each piece's daily-model mean and variance, `whole` the
// daily model's variance of the whole unscaled sum (so whole − sum variance
// is twice the pieces' covariance, which the daily chain carries across a
// piece's end and so between neighbours: it takes the factor covariance of
// one month apart). With E[G_i G_j] = exp(s² r^|i−j|) and E[F²] = exp(σ²):
//   Var T = e^(σ²) [sum_ij e^(s² r^|i−j|) (C_ij + m_i m_j)] − (sum m)².
// Every piece its own month; pieces of one month are one piece. Without a
// factor (s = σ = 0) it is `whole`.
struct FactorPiece {
  double mean;
  double variance;
};
double factored_total_variance(const FactorPiece* pieces, int count, double whole, const Profile& profile);

}  // namespace ombrix
