#include "model/month_factor.h"

#include <cmath>

#include "model/monthly_figures.h"
#include "model/year_factor.h"

namespace ombrix {

namespace {

// 2π in double, as <numbers> gives it.
constexpr double two_pi = 6.283185307179586;

// Box–Muller's cosine branch, as the yearly factor draws it: a fixed two
// draws a normal, so every month's normal sits at a fixed place.
double box_muller(TAV_RNG::RNG& stream) {
  const double u1 = stream.rand_open01();
  const double u2 = stream.rand_open01();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
}

// The model month of each model day, from the same spans the monthly figures
// and the fit's blocks use.
std::array<std::uint8_t, days_in_year> month_table() {
  std::array<std::uint8_t, days_in_year> table{};
  for (int m = 0; m < 12; ++m) {
    const MonthSpan span = month_span(m, 0);
    for (int i = 0; i < span.length; ++i) table[day_index(span.first + i)] = static_cast<std::uint8_t>(m);
  }
  return table;
}

}  // namespace

int model_month_of_day(int day) {
  static const std::array<std::uint8_t, days_in_year> table = month_table();
  return table[day_index(day)];
}

double largest_month_factor(const Profile& profile) {
  return year_factor_of(profile.month_sd, largest_year_normal);
}

double largest_rain_factor(const Profile& profile) {
  const double year = has_year_factor(profile) ? largest_year_factor(profile) : 1.0;
  return has_month_factor(profile) ? year * largest_month_factor(profile) : year;
}

MonthFactorStream::MonthFactorStream(const Profile& profile, const TAV_RNG::RNG& month_zero)
    : stream_(month_zero),
      sigma_(profile.month_sd),
      ar_(profile.month_ar),
      innovation_(std::sqrt(1.0 - ar_ * ar_)) {}

MonthFactorArray MonthFactorStream::next_year() {
  MonthFactorArray factors{};
  for (double& factor : factors) {
    const double e = box_muller(stream_);
    // The series' first month starts the process at its stationary law.
    z_ = first_ ? e : ar_ * z_ + innovation_ * e;
    first_ = false;
    factor = year_factor_of(sigma_, z_);
  }
  return factors;
}

double month_normal(const TAV_RNG::RNG& month_zero, std::uint64_t year, int month) {
  TAV_RNG::RNG stream = month_zero;
  stream.discard(month_stream_draws_per_year * year + 2u * static_cast<std::uint64_t>(month));
  return box_muller(stream);
}

double factored_total_variance(const FactorPiece* pieces, int count, double whole, const Profile& profile) {
  const double s2 =
      has_month_factor(profile) ? static_cast<double>(profile.month_sd) * profile.month_sd : 0.0;
  const double r = profile.month_ar;
  const double year2 =
      has_year_factor(profile) ? static_cast<double>(profile.year_sd) * profile.year_sd : 0.0;
  // E[G_i G_j] for pieces `lag` months apart.
  const auto second = [&](int lag) { return std::exp(s2 * (lag == 0 ? 1.0 : std::pow(r, lag))); };
  double own = 0.0, means = 0.0, moment = 0.0;
  for (int i = 0; i < count; ++i) {
    own += pieces[i].variance;
    means += pieces[i].mean;
    for (int j = 0; j < count; ++j) {
      const double product = pieces[i].mean * pieces[j].mean;
      moment += second(j > i ? j - i : i - j) * (i == j ? pieces[i].variance + product : product);
    }
  }
  // The chain's covariance across the pieces' ends, between neighbours.
  moment += (count > 1 ? second(1) : second(0)) * (whole - own);
  return std::exp(year2) * moment - means * means;
}

}  // namespace ombrix
