#include "model/profile.h"

#include <cmath>
#include <limits>

namespace ombrix {

const char* amount_family_name(AmountFamily family) {
  switch (family) {
    case AmountFamily::exponential:
      return "exponential";
    case AmountFamily::mixture:
      return "mixture";
    case AmountFamily::gamma:
      return "gamma";
  }
  return "unknown";
}

const char* profile_field_name(ProfileProblem::Field field) {
  switch (field) {
    case ProfileProblem::Field::persistence:
      return "persistence";
    case ProfileProblem::Field::amounts:
      return "amounts";
    case ProfileProblem::Field::mix_weight:
      return "mix weight";
    case ProfileProblem::Field::mix_light:
      return "mix light share";
    case ProfileProblem::Field::gamma_shape:
      return "gamma shape";
    case ProfileProblem::Field::year_sd:
      return "year sd";
    case ProfileProblem::Field::year_ar:
      return "year ar";
    case ProfileProblem::Field::dry_memory:
      return "dry memory";
    case ProfileProblem::Field::tail_shape:
      return "tail shape";
    case ProfileProblem::Field::tail_quantile:
      return "tail quantile";
    case ProfileProblem::Field::month_sd:
      return "month sd";
    case ProfileProblem::Field::month_ar:
      return "month ar";
  }
  return "profile";
}

std::optional<ProfileProblem> check_profile(const Profile& profile) {
  using Field = ProfileProblem::Field;
  // Each test is written so that NaN fails it.
  // r = 1 would keep a wet or dry day so for ever.
  if (!(profile.persistence >= 0.0f && profile.persistence < 1.0f))
    return ProfileProblem{Field::persistence, profile.persistence};
  if (profile.amounts != AmountFamily::exponential && profile.amounts != AmountFamily::mixture &&
      profile.amounts != AmountFamily::gamma)
    return ProfileProblem{Field::amounts, static_cast<float>(static_cast<int>(profile.amounts))};
  // w = 1 leaves the heavy component's share (1 - w a) / (1 - w) undefined.
  if (!(profile.mix_weight >= 0.0f && profile.mix_weight < 1.0f))
    return ProfileProblem{Field::mix_weight, profile.mix_weight};
  // a = 0 would give a light component that never rains; above 1 it is the heavy one.
  if (!(profile.mix_light > 0.0f && profile.mix_light <= 1.0f))
    return ProfileProblem{Field::mix_light, profile.mix_light};
  if (!(profile.gamma_shape > 0.0f && std::isfinite(profile.gamma_shape)))
    return ProfileProblem{Field::gamma_shape, profile.gamma_shape};
  // Beyond a sigma of 1 the factor's spread outgrows any record (year_factor.h).
  if (!(profile.year_sd >= 0.0f && profile.year_sd <= 1.0f))
    return ProfileProblem{Field::year_sd, profile.year_sd};
  // |phi| = 1 would make every year's factor the first one's for ever.
  if (!(profile.year_ar > -1.0f && profile.year_ar < 1.0f))
    return ProfileProblem{Field::year_ar, profile.year_ar};
  if (!(profile.dry_memory >= min_dry_memory && profile.dry_memory <= max_dry_memory))
    return ProfileProblem{Field::dry_memory, profile.dry_memory};
  // At xi = 1/2 the tail's variance is infinite; below -1/2 its likelihood is
  // not regular (model/tail.h).
  if (!(profile.tail_shape >= -0.5f && profile.tail_shape < 0.5f))
    return ProfileProblem{Field::tail_shape, profile.tail_shape};
  if (!(profile.tail_quantile == 0.0f || (profile.tail_quantile > 0.0f && profile.tail_quantile < 1.0f)))
    return ProfileProblem{Field::tail_quantile, profile.tail_quantile};
  if (!has_tail(profile) && profile.tail_shape != 0.0f)
    return ProfileProblem{Field::tail_quantile, profile.tail_quantile};
  // The monthly factor's ranges are the yearly factor's (month_factor.h).
  if (!(profile.month_sd >= 0.0f && profile.month_sd <= 1.0f))
    return ProfileProblem{Field::month_sd, profile.month_sd};
  if (!(profile.month_ar > -1.0f && profile.month_ar < 1.0f))
    return ProfileProblem{Field::month_ar, profile.month_ar};
  return std::nullopt;
}

double gamma_share_below(double k, double x) {
  if (x <= 0.0) return 0.0;
  // The series x^k e^-x / Gamma(k + 1) (1 + x / (k + 1) + ...): for x this
  // small e^-x and the later terms differ from 1 by about x.
  return std::exp(k * std::log(x) - std::lgamma(k + 1.0));
}

// The series for P below x = k + 1 and Lentz's continued fraction for Q above
// it (Numerical Recipes, 6.2), each to double precision's rounding.
double gamma_upper_share(double k, double log_gamma_k, double x) {
  if (x <= 0.0) return 1.0;
  const double log_front = k * std::log(x) - x - log_gamma_k;
  if (x < k + 1.0) {
    double term = 1.0 / k;
    double sum = term;
    for (int n = 1; n < 10000; ++n) {
      term *= x / (k + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * 1e-17) break;
    }
    return 1.0 - sum * std::exp(log_front);
  }
  constexpr double tiny = 1e-300;
  double b = x + 1.0 - k;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int n = 1; n < 10000; ++n) {
    const double an = -n * (n - k);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-17) break;
  }
  return std::exp(log_front) * h;
}

double gamma_vanishing_share(double k) {
  // Narrowing to float rounds a value of at most 2^-150 (half the smallest
  // subnormal) to 0; the scale is V/k with V at most FLT_MAX.
  const double half_smallest = std::ldexp(1.0, -150);
  const double largest = std::numeric_limits<float>::max();
  return gamma_share_below(k, half_smallest * k / largest);
}

std::optional<ProfileProblem> check_precision(const Profile& profile) {
  using Field = ProfileProblem::Field;
  if (has_tail(profile) && 1.0 - static_cast<double>(profile.tail_quantile) < smallest_mix_component)
    return ProfileProblem{Field::tail_quantile, profile.tail_quantile};
  if (profile.amounts == AmountFamily::gamma &&
      gamma_vanishing_share(profile.gamma_shape) > vanishing_share_bound)
    return ProfileProblem{Field::gamma_shape, profile.gamma_shape};
  if (profile.amounts != AmountFamily::mixture || profile.mix_weight == 0.0f) return std::nullopt;
  const double w = profile.mix_weight;
  if (w < smallest_mix_component || 1.0 - w < smallest_mix_component)
    return ProfileProblem{Field::mix_weight, profile.mix_weight};
  if (profile.mix_light < smallest_mix_light) return ProfileProblem{Field::mix_light, profile.mix_light};
  return std::nullopt;
}

}  // namespace ombrix
