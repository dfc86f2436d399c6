// The standard bivariate normal distribution, for the inversion of a
// network's occurrence correlations: the chance that two correlated latent
// normals both fall below their sites' thresholds.
#pragma once

namespace ombrix {

// P(X <= h, Y <= k) for standard normals X, Y of correlation rho, in double
// precision (absolute error below 1e-14 by Genz's form of the
// Drezner-Wesolowsky method, 2004). h and k may be infinite (-inf gives 0,
// +inf the other margin). Precondition: -1 <= rho <= 1; rho = +-1 gives the
// degenerate limits.
double bivariate_normal_cdf(double h, double k, double rho);

// The standard normal distribution function and its inverse: Phi(x), and
// the x with Phi(x) = p (-inf at 0, +inf at 1). Precondition: 0 <= p <= 1.
double normal_cdf(double x);
double normal_quantile(double p);

}  // namespace ombrix
