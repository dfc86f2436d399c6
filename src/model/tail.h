// A heavy upper tail for the rainy-day amounts: the profile's family below a
// high threshold, a generalized Pareto distribution (GPD) above it.
//
// With Y the family's amount at unit mean (exponential; the mixture
// w Exp(a) + (1 - w) Exp(b); gamma of shape k and scale 1/k), q the tail
// quantile and t its q-quantile, S0 and f0 its survival and density, the
// spliced amount at unit scale is
//   X = Y                    where Y <= t (the share q of rainy days),
//   X = t + sigma G(xi)      where Y > t  (the share 1 - q),
// G the unit GPD, P(G > g) = (1 + xi g)^(-1/xi) (e^-g for xi = 0). The scale
// is fixed by continuity of the density at t: f0(t) = (1 - q) / sigma, so
// sigma = S0(t) / f0(t), the inverse of the family's hazard there (1 for the
// exponential: xi = 0 is then the exponential itself). A day's amount is
// c V(d) X with c = 1 / E[X], so V(d) stays the mean of a rainy day and the
// day's threshold c t V(d) scales with the volume curve.
//
// The draw keeps the family's own: the spliced amount is the family's deviate
// where that is at most t, and above it the GPD's quantile of the deviate's
// conditional survival s = S0(Y) / (1 - q), uniform on (0, 1] given Y > t
// (for the exponential s = (1 - u) / (1 - q) from the draw u itself; for the
// gamma Q(k, x), as 1 - P(k, x) by its series where Q is above about 1e-3,
// else gamma_upper_share, profile.h). So a year takes as many draws as
// without the tail.
//
// xi lies in [smallest_tail_shape, largest_tail_shape): at 1/2 the GPD's
// variance is infinite (and so is the annual total's); below -1/2 the
// likelihood of xi is not regular (Smith 1985) and the tail is shorter than a
// straight fall of the density to 0. xi < 0 gives a largest draw,
// c (t - sigma / xi) V(d); xi >= 0 none.
#pragma once

#include "profile.h"

namespace ombrix {

inline constexpr double smallest_tail_shape = -0.5;
inline constexpr double largest_tail_shape = 0.5;
// The tail quantile --tail takes when none is given.
inline constexpr double default_tail_quantile = 0.9;
// The conditional survival s is held at 2^-53 or more, so the GPD's
// quantile stays finite for every deviate (the mixture's rescaled draw is held
// as close to 1).
inline constexpr double smallest_tail_survival = 0x1p-53;

// The splice of a profile with a tail, in double precision from its floats.
struct TailSplice {
  AmountFamily family = AmountFamily::exponential;
  double shape = 0;       // xi
  double quantile = 0;    // q
  double threshold = 0;   // t, at unit mean of the family
  double scale = 1;       // sigma, at unit mean of the family
  double mean_share = 1;  // c = 1 / E[X]: a day's amount is c V(d) X
  // The family's: mixture weight, light and heavy shares; gamma shape.
  double weight = 0, light = 1, heavy = 1, gamma_shape = 1;
  double log_gamma_shape = 0;  // ln Gamma(k), for the survival of each deviate
};

// Precondition: has_tail(profile) and check_profile(profile) finds nothing.
TailSplice tail_splice(const Profile& profile);

// The unit GPD's quantile at survival s in (0, 1]: (s^-xi - 1) / xi, -ln s
// for xi = 0.
double gpd_excess(double xi, double s);

// A rainy day's amount as a share of V(d), from the family's draw:
// - exponential: from the volume draw u in [0, 1);
// - mixture: from the unit-mean deviate y the mixture's draw gives;
// - gamma: from the gamma(k, 1) deviate x (y = x / k).
double tail_share_of_uniform(const TailSplice& splice, double u);
double tail_share_of_deviate(const TailSplice& splice, double y);
double tail_share_of_gamma(const TailSplice& splice, double x);

// The law of A / V(d) for a rainy day's amount A: P(A / V > z), its
// p-quantile (0 <= p < 1), and E[(A / V)^2].
double tail_exceedance(const TailSplice& splice, double z);
double tail_quantile_share(const TailSplice& splice, double p);
double tail_second_moment_share(const TailSplice& splice);
// ln of the density of A / V(d) at z > 0: ln f0(z / c) - ln c below c t, the
// GPD's above; -infinity beyond a largest amount (xi < 0) or at z <= 0.
double tail_log_density(const TailSplice& splice, double z);

// Whether the law has a largest amount (xi < 0), and the largest share of
// V(d) a draw can give: c (t - sigma / xi) at xi < 0; else the GPD's quantile
// at smallest_tail_survival (a bound of the generator's draws, not of the law).
bool tail_has_largest(const TailSplice& splice);
double largest_tail_share(const TailSplice& splice);

}  // namespace ombrix
