#include "network/bivariate_normal.h"

#include <boost/math/distributions/normal.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace ombrix {

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

double normal_quantile(double p) {
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  return boost::math::quantile(boost::math::normal_distribution<double>(), p);
}

namespace {

// Gauss-Legendre nodes (the negative half) and weights of 6, 12 and 20
// points, as Genz tabulates them for BVND (Genz 2004, "Numerical computation
// of rectangular bivariate and trivariate normal and t probabilities").
struct Rule {
  int half;
  std::array<double, 10> w;
  std::array<double, 10> x;
};
constexpr std::array<Rule, 3> rules = {{
    {3,
     {0.1713244923791705, 0.3607615730481384, 0.4679139345726904},
     {-0.9324695142031522, -0.6612093864662647, -0.2386191860831970}},
    {6,
     {0.4717533638651177e-1, 0.1069393259953183, 0.1600783285433464, 0.2031674267230659, 0.2334925365383547,
      0.2491470458134029},
     {-0.9815606342467191, -0.9041172563704750, -0.7699026741943050, -0.5873179542866171, -0.3678314989981802,
      -0.1252334085114692}},
    {10,
     {0.1761400713915212e-1, 0.4060142980038694e-1, 0.6267204833410906e-1, 0.8327674157670475e-1,
      0.1019301198172404, 0.1181945319615184, 0.1316886384491766, 0.1420961093183821, 0.1491729864726037,
      0.1527533871307259},
     {-0.9931285991850949, -0.9639719272779138, -0.9122344282513259, -0.8391169718222188, -0.7463319064601508,
      -0.6360536807265150, -0.5108670019508271, -0.3737060887154196, -0.2277858511416451,
      -0.7652652113349733e-1}},
}};

constexpr double two_pi = 2.0 * std::numbers::pi;

// Genz's BVND: P(X > h, Y > k), |r| below 0.925, by Gauss-Legendre over
// asin(r) of Plackett's derivative of the density in the correlation.
double upper_moderate(double h, double k, double r, const Rule& g) {
  const double hk = h * k;
  const double hs = (h * h + k * k) / 2.0;
  const double asr = std::asin(r);
  double sum = 0.0;
  for (int i = 0; i < g.half; ++i) {
    const auto iu = static_cast<std::size_t>(i);
    for (const double sign : {1.0, -1.0}) {
      const double sn = std::sin(asr * (sign * g.x[iu] + 1.0) / 2.0);
      sum += g.w[iu] * std::exp((sn * hk - hs) / (1.0 - sn * sn));
    }
  }
  return sum * asr / (2.0 * two_pi) + normal_cdf(-h) * normal_cdf(-k);
}

// The same for |r| of 0.925 or more (Drezner-Wesolowsky's expansion about
// |r| = 1, with the remainder by Gauss-Legendre), k already signed for r.
double upper_strong(double h, double k, double r, const Rule& g) {
  const double hk = h * k;
  double bvn = 0.0;
  if (std::abs(r) < 1.0) {
    const double as = (1.0 - r) * (1.0 + r);
    double a = std::sqrt(as);
    const double bs = (h - k) * (h - k);
    const double c = (4.0 - hk) / 8.0;
    const double d = (12.0 - hk) / 16.0;
    bvn = a * std::exp(-(bs / as + hk) / 2.0) *
          (1.0 - c * (bs - as) * (1.0 - d * bs / 5.0) / 3.0 + c * d * as * as / 5.0);
    if (hk > -160.0) {
      const double b = std::sqrt(bs);
      bvn -= std::exp(-hk / 2.0) * std::sqrt(two_pi) * normal_cdf(-b / a) * b *
             (1.0 - c * bs * (1.0 - d * bs / 5.0) / 3.0);
    }
    a /= 2.0;
    for (int i = 0; i < g.half; ++i) {
      const auto iu = static_cast<std::size_t>(i);
      double xs = (a * (g.x[iu] + 1.0)) * (a * (g.x[iu] + 1.0));
      double rs = std::sqrt(1.0 - xs);
      bvn += a * g.w[iu] *
             (std::exp(-bs / (2.0 * xs) - hk / (1.0 + rs)) / rs -
              std::exp(-(bs / xs + hk) / 2.0) * (1.0 + c * xs * (1.0 + d * xs)));
      xs = (a * (1.0 - g.x[iu])) * (a * (1.0 - g.x[iu]));
      rs = std::sqrt(1.0 - xs);
      bvn += a * g.w[iu] * std::exp(-(bs / xs + hk) / 2.0) *
             (std::exp(-hk * (1.0 - rs) / (2.0 * (1.0 + rs))) / rs - (1.0 + c * xs * (1.0 + d * xs)));
    }
    bvn = -bvn / two_pi;
  }
  if (r > 0.0) return bvn + normal_cdf(-std::max(h, k));
  bvn = -bvn;
  if (k > h) bvn += h < 0.0 ? normal_cdf(k) - normal_cdf(h) : normal_cdf(-h) - normal_cdf(-k);
  return bvn;
}

}  // namespace

double bivariate_normal_cdf(double h, double k, double rho) {
  if (std::isnan(h) || std::isnan(k) || std::isnan(rho)) return std::numeric_limits<double>::quiet_NaN();
  // An infinite bound leaves the other margin or nothing.
  constexpr double infinity = std::numeric_limits<double>::infinity();
  if (h == -infinity || k == -infinity) return 0.0;
  if (h == infinity) return normal_cdf(k);
  if (k == infinity) return normal_cdf(h);
  const double r = std::clamp(rho, -1.0, 1.0);
  const Rule& g = std::abs(r) < 0.3 ? rules[0] : std::abs(r) < 0.75 ? rules[1] : rules[2];
  // P(X <= h, Y <= k) = P(-X > -h, -Y > -k), the upper orthant of BVND.
  const double dh = -h;
  const double dk = -k;
  const double p =
      std::abs(r) < 0.925 ? upper_moderate(dh, dk, r, g) : upper_strong(dh, r < 0.0 ? -dk : dk, r, g);
  return std::clamp(p, 0.0, 1.0);
}

}  // namespace ombrix
