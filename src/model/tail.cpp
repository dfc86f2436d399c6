#include "model/tail.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/special_functions/gamma.hpp>

namespace ombrix {

namespace {

// Boost.Math without exceptions and in double precision throughout (no
// promotion to long double): the same bits on every x86-64 machine, and a
// domain or overflow error gives NaN or infinity, not a throw.
using namespace boost::math::policies;
using NoThrow =
    policy<domain_error<errno_on_error>, overflow_error<errno_on_error>, evaluation_error<errno_on_error>,
           pole_error<errno_on_error>, promote_double<false>, promote_float<false>>;

double gamma_q(double k, double x) { return boost::math::gamma_q(k, x, NoThrow()); }

// The family at unit mean: survival, density, its quantile.
double mixture_survival(const TailSplice& s, double y) {
  const double light = s.weight > 0.0 ? s.weight * std::exp(-y / s.light) : 0.0;
  return light + (1.0 - s.weight) * std::exp(-y / s.heavy);
}

double family_survival(const TailSplice& s, double y) {
  switch (s.family) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture:
      return mixture_survival(s, y);
    case AmountFamily::gamma:
      return gamma_upper_share(s.gamma_shape, s.log_gamma_shape, s.gamma_shape * y);
  }
  return std::exp(-y);
}

double family_density(const TailSplice& s, double y) {
  switch (s.family) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture: {
      const double light = s.weight > 0.0 ? s.weight / s.light * std::exp(-y / s.light) : 0.0;
      return light + (1.0 - s.weight) / s.heavy * std::exp(-y / s.heavy);
    }
    case AmountFamily::gamma:
      return s.gamma_shape * boost::math::gamma_p_derivative(s.gamma_shape, s.gamma_shape * y, NoThrow());
  }
  return std::exp(-y);
}

// The smallest y with P(Y <= y) >= p, 0 <= p < 1.
double family_quantile(const TailSplice& s, double p) {
  switch (s.family) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture: {
      // The survival falls from 1; it is at most e^(-y / larger share), so
      // the quantile lies below that exponential's. Bisection to the last bit.
      double lo = 0.0;
      double hi = -std::log(1.0 - p) * std::max(s.light, s.heavy);
      for (int i = 0; i < 200 && hi > lo; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        (1.0 - mixture_survival(s, mid) >= p ? hi : lo) = mid;
      }
      return hi;
    }
    case AmountFamily::gamma:
      return boost::math::gamma_p_inv(s.gamma_shape, p, NoThrow()) / s.gamma_shape;
  }
  return -std::log(1.0 - p);
}

// E[Y^n; Y > t] for n = 1, 2: exponential components e^-t/a (t + a) and
// e^-t/a (t^2 + 2 a t + 2 a^2); the gamma's k^-n Gamma(k + n) / Gamma(k)
// Q(k + n, k t).
struct Partial {
  double first, second;
};
Partial exponential_partial(double a, double t) {
  const double e = std::exp(-t / a);
  return {e * (t + a), e * (t * t + 2.0 * a * t + 2.0 * a * a)};
}
Partial family_partial(const TailSplice& s, double t) {
  switch (s.family) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture: {
      const Partial heavy = exponential_partial(s.heavy, t);
      const Partial light = s.weight > 0.0 ? exponential_partial(s.light, t) : Partial{0.0, 0.0};
      return {s.weight * light.first + (1.0 - s.weight) * heavy.first,
              s.weight * light.second + (1.0 - s.weight) * heavy.second};
    }
    case AmountFamily::gamma: {
      const double k = s.gamma_shape;
      return {gamma_q(k + 1.0, k * t), (k + 1.0) / k * gamma_q(k + 2.0, k * t)};
    }
  }
  return exponential_partial(1.0, t);
}

// E[Y^2] at unit mean.
double family_second_moment(const TailSplice& s) {
  switch (s.family) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture:
      return 2.0 * (s.weight * s.light * s.light + (1.0 - s.weight) * s.heavy * s.heavy);
    case AmountFamily::gamma:
      return 1.0 + 1.0 / s.gamma_shape;
  }
  return 2.0;
}

double family_log_density(const TailSplice& s, double y) {
  switch (s.family) {
    case AmountFamily::exponential:
      break;
    case AmountFamily::mixture:
      return std::log(family_density(s, y));
    case AmountFamily::gamma: {
      const double k = s.gamma_shape;
      return k * std::log(k) + (k - 1.0) * std::log(y) - k * y - s.log_gamma_shape;
    }
  }
  return -y;
}

double gpd_survival(double xi, double g) {
  if (xi == 0.0) return std::exp(-g);
  const double base = 1.0 + xi * g;
  return base > 0.0 ? std::pow(base, -1.0 / xi) : 0.0;
}

// Q(k, x) of a gamma deviate above the threshold, for the draws: the
// series of P(k, x), whose terms fall at once, up to 3 standard deviations
// above the mean k + 1 of its terms' peak, where Q is still above about 1e-3
// and 1 - P loses at most 3 of double's 16 digits (a draw's amount is then
// still exact to far below a float's step); the continued fraction, which
// near the peak takes some 50 steps, only beyond.
double gamma_draw_survival(const TailSplice& s, double x) {
  const double k = s.gamma_shape;
  if (!(x < k + 1.0 + 3.0 * std::sqrt(k + 1.0)) || x <= 0.0)
    return gamma_upper_share(k, s.log_gamma_shape, x);
  double term = 1.0 / k;
  double sum = term;
  for (int n = 1; n < 10000; ++n) {
    term *= x / (k + n);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return 1.0 - sum * std::exp(k * std::log(x) - x - s.log_gamma_shape);
}

// The spliced amount above t from the conditional survival s.
double above_threshold(const TailSplice& splice, double s) {
  const double held = std::clamp(s, smallest_tail_survival, 1.0);
  return splice.mean_share * (splice.threshold + splice.scale * gpd_excess(splice.shape, held));
}

}  // namespace

double gpd_excess(double xi, double s) {
  if (xi == 0.0) return -std::log(s);
  // expm1 keeps the relative precision for xi near 0 and s near 1.
  return std::expm1(-xi * std::log(s)) / xi;
}

TailSplice tail_splice(const Profile& profile) {
  TailSplice s;
  s.family = profile.amounts;
  s.shape = profile.tail_shape;
  s.quantile = profile.tail_quantile;
  if (s.family == AmountFamily::mixture) {
    s.weight = profile.mix_weight;
    s.light = profile.mix_light;
    s.heavy = (1.0 - s.weight * s.light) / (1.0 - s.weight);
  }
  s.gamma_shape = profile.gamma_shape;
  s.log_gamma_shape = std::lgamma(s.gamma_shape);
  const double q = s.quantile;
  s.threshold = family_quantile(s, q);
  // Continuity of the density at t: f0(t) = (1 - q) / sigma.
  s.scale = (1.0 - q) / family_density(s, s.threshold);
  // E[X] = E[Y] - E[Y; Y > t] + (1 - q) (t + sigma / (1 - xi)).
  const double mean =
      1.0 - family_partial(s, s.threshold).first + (1.0 - q) * (s.threshold + s.scale / (1.0 - s.shape));
  s.mean_share = 1.0 / mean;
  return s;
}

double tail_share_of_uniform(const TailSplice& splice, double u) {
  // 1 - u is exact for the generator's draws (multiples of 2^-32).
  const double survival = 1.0 - u;
  if (u < splice.quantile) return splice.mean_share * -std::log(survival);
  return above_threshold(splice, survival / (1.0 - splice.quantile));
}

double tail_share_of_deviate(const TailSplice& splice, double y) {
  if (!(y > splice.threshold)) return splice.mean_share * y;
  return above_threshold(splice, family_survival(splice, y) / (1.0 - splice.quantile));
}

double tail_share_of_gamma(const TailSplice& splice, double x) {
  const double k = splice.gamma_shape;
  const double y = x / k;
  if (!(y > splice.threshold)) return splice.mean_share * y;
  return above_threshold(splice, gamma_draw_survival(splice, x) / (1.0 - splice.quantile));
}

double tail_exceedance(const TailSplice& splice, double z) {
  if (!(z > 0.0)) return 1.0;
  const double x = z / splice.mean_share;
  if (x < splice.threshold) return family_survival(splice, x);
  return (1.0 - splice.quantile) * gpd_survival(splice.shape, (x - splice.threshold) / splice.scale);
}

double tail_quantile_share(const TailSplice& splice, double p) {
  if (p < splice.quantile) return splice.mean_share * family_quantile(splice, p);
  return splice.mean_share *
         (splice.threshold + splice.scale * gpd_excess(splice.shape, (1.0 - p) / (1.0 - splice.quantile)));
}

double tail_second_moment_share(const TailSplice& splice) {
  const double t = splice.threshold;
  const double sigma = splice.scale;
  const double xi = splice.shape;
  // E[(t + sigma G)^2] with E[G] = 1 / (1 - xi), E[G^2] = 2 / ((1 - xi)(1 - 2 xi)).
  const double above =
      t * t + 2.0 * t * sigma / (1.0 - xi) + 2.0 * sigma * sigma / ((1.0 - xi) * (1.0 - 2.0 * xi));
  const double unit =
      family_second_moment(splice) - family_partial(splice, t).second + (1.0 - splice.quantile) * above;
  return splice.mean_share * splice.mean_share * unit;
}

double tail_log_density(const TailSplice& splice, double z) {
  constexpr double none = -std::numeric_limits<double>::infinity();
  if (!(z > 0.0)) return none;
  const double c = splice.mean_share;
  const double x = z / c;
  if (x < splice.threshold) return family_log_density(splice, x) - std::log(c);
  const double g = (x - splice.threshold) / splice.scale;
  const double xi = splice.shape;
  // ln of (1 - q) / sigma (1 + xi g)^(-1/xi - 1), the excess's density.
  const double front = std::log((1.0 - splice.quantile) / (splice.scale * c));
  if (xi == 0.0) return front - g;
  const double base = 1.0 + xi * g;
  if (!(base > 0.0)) return none;
  return front - (1.0 / xi + 1.0) * std::log(base);
}

bool tail_has_largest(const TailSplice& splice) { return splice.shape < 0.0; }

double largest_tail_share(const TailSplice& splice) {
  if (tail_has_largest(splice)) return splice.mean_share * (splice.threshold - splice.scale / splice.shape);
  return above_threshold(splice, smallest_tail_survival);
}

}  // namespace ombrix
