#include "model/month_factor.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "model/year_factor.h"

namespace ombrix {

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

namespace {

// 2π in double, as <numbers> gives it.
constexpr double two_pi = 6.283185307179586;

// Months 2p and 2p + 1 of a year take both branches of one Box–Muller pair,
// sqrt(−2 ln u1)·cos(2π u2) and ·sin(2π u2): independent standard normals
// from two draws, one logarithm and one root for two months.
struct NormalPair {
  double even;
  double odd;
};
NormalPair box_muller_pair(TAV_RNG::RNG& stream) {
  const double u1 = stream.rand_open01();
  const double u2 = stream.rand_open01();
  const double radius = std::sqrt(-2.0 * std::log(u1));
  return {radius * std::cos(two_pi * u2), radius * std::sin(two_pi * u2)};
}

}  // namespace

MonthFactorArray MonthFactorStream::next_year() {
  MonthFactorArray factors{};
  for (std::size_t m = 0; m < factors.size(); m += 2) {
    const NormalPair pair = box_muller_pair(stream_);
    for (const auto& [month, e] : {std::pair{m, pair.even}, std::pair{m + 1, pair.odd}}) {
      // The series' first month starts the process at its stationary law.
      z_ = first_ ? e : ar_ * z_ + innovation_ * e;
      first_ = false;
      factors[month] = year_factor_of(sigma_, z_);
    }
  }
  return factors;
}

double month_normal(const TAV_RNG::RNG& month_zero, std::uint64_t year, int month) {
  TAV_RNG::RNG stream = month_zero;
  stream.discard(month_stream_draws_per_year * year + 2u * static_cast<std::uint64_t>(month / 2));
  const NormalPair pair = box_muller_pair(stream);
  return month % 2 == 0 ? pair.even : pair.odd;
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
