// The Kolmogorov-Smirnov test of a sample against a continuous distribution,
// for the tests of the generator's distributions. The p-value is Kolmogorov's
// limiting distribution of sqrt(n) D, accurate for the samples of 10^4 and
// more used here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ombrix_test {

// P(sqrt(n) D > lambda) in the limit of large n.
inline double kolmogorov_p_value(double lambda) {
  double sum = 0.0;
  for (int k = 1; k <= 100; ++k) sum += (k % 2 ? 2.0 : -2.0) * std::exp(-2.0 * k * k * lambda * lambda);
  return std::clamp(sum, 0.0, 1.0);
}

struct KsResult {
  double d;        // the largest distance between the sample's and the given distribution function
  double p_value;  // of d, for a sample of that size
};

template <class Cdf>
KsResult ks_test(std::vector<double> xs, Cdf cdf) {
  std::sort(xs.begin(), xs.end());
  const double n = static_cast<double>(xs.size());
  double d = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double f = cdf(xs[i]);
    d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
  }
  return {d, kolmogorov_p_value(std::sqrt(n) * d)};
}

}  // namespace ombrix_test
