#include "fit/small_linear.h"

#include <cmath>

namespace ombrix {

Matrix inverse_positive_definite(Matrix a) {
  const std::size_t n = a.size();
  Matrix inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    // Each pivot of a positive definite matrix is positive: a pivot that is
    // not says the matrix is not.
    const double pivot = a[c][c];
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return {};
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= pivot;
      inv[c][j] /= pivot;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[r][j] -= f * a[c][j];
        inv[r][j] -= f * inv[c][j];
      }
    }
  }
  return inv;
}

}  // namespace ombrix
