#include "model/month_factor.h"

#include <cmath>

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

MonthFactorArray MonthFactorStream::next_year() {
  MonthFactorArray factors{};
  for (double& factor : factors) {
    const double e = box_muller_normal(stream_);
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
  return box_muller_normal(stream);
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
